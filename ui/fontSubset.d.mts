export function subsetOwnFaces(css: string, dist: string): void;
