import type { Ref } from 'preact';

type Props = {
  class: string;
  value: string;
  /** Placeholder and accessible name alike: the field has no visible label. */
  label: string;
  testId: string;
  onText: (text: string) => void;
  inputRef?: Ref<HTMLInputElement>;
};

/** A search box that reports every keystroke; callers debounce what they send. */
export function SearchField({ class: cls, value, label, testId, onText, inputRef }: Props) {
  return (
    <input
      ref={inputRef}
      class={cls}
      type="search"
      value={value}
      placeholder={label}
      aria-label={label}
      data-testid={testId}
      onInput={(e) => onText((e.currentTarget as HTMLInputElement).value)}
    />
  );
}
