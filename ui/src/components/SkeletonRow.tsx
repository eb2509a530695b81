/** Placeholder cards while a list loads; hidden from assistive technology. */
export function SkeletonRow({ count = 6 }: { count?: number }) {
  return (
    <div class="rowscroll" aria-hidden="true">
      {Array.from({ length: count }, (_, i) => (
        <div class="gcard skel" key={i}>
          <div class="cover md" />
          <div class="gmeta">
            <div class="line" />
            <div class="line" />
          </div>
        </div>
      ))}
    </div>
  );
}
