// The few Node calls the tests make; the project carries no type package for
// Node's own modules.
declare module 'node:fs' {
  export function readFileSync(path: URL | string, encoding: 'utf8'): string;
  export function readdirSync(path: URL): string[];
  export function existsSync(path: URL | string): boolean;
}

declare const process: { env: Record<string, string | undefined> };
