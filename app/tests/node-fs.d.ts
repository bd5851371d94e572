// The file-reading calls the tests make; the project carries no type
// package for Node's own modules.
declare module 'node:fs' {
  export function readFileSync(path: URL, encoding: 'utf8'): string;
  export function readdirSync(path: URL): string[];
}
