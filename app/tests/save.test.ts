import { afterEach, describe, expect, it, vi } from 'vitest';
import { saveBlob } from '../src/lib/api/api';
import { ApiError } from '../src/lib/api/client';
import { SHELL_GLOBAL } from '../src/lib/api/shell';

interface Call {
  name: string;
  settle: (reply: unknown, failed?: boolean) => void;
}

function fakeShell() {
  const calls: Call[] = [];
  (globalThis as Record<string, unknown>)[SHELL_GLOBAL] = {
    invoke: (command: string, _body: unknown, options?: { headers?: Record<string, string> }) =>
      new Promise((resolve, reject) => {
        if (command !== 'save_copy') return reject('menu');
        const hex = options?.headers?.['x-name'] ?? '';
        const name = new TextDecoder().decode(new Uint8Array(hex.match(/../g)!.map((h) => parseInt(h, 16))));
        calls.push({ name, settle: (reply, failed) => (failed ? reject(reply) : resolve(reply)) });
      }),
    listen: () => () => {},
  };
  return calls;
}

const started = (calls: Call[], n: number) => vi.waitFor(() => expect(calls.length).toBe(n));

describe('the save routine inside the shell', () => {
  afterEach(() => {
    delete (globalThis as Record<string, unknown>)[SHELL_GLOBAL];
  });

  it('opens one save dialog at a time and reports each outcome', async () => {
    const calls = fakeShell();
    const first = saveBlob(new Blob(['a']), 'a_morva.xlsx');
    const second = saveBlob(new Blob(['b']), 'b_morva.xlsx');
    const third = saveBlob(new Blob(['k']), 'a.morvakey');
    await started(calls, 1);
    // the others wait while the first dialog is open
    for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0));
    expect(calls.map((c) => c.name)).toEqual(['a_morva.xlsx']);
    calls[0].settle('write failed', true);
    await expect(first).rejects.toSatisfy((e) => e instanceof ApiError && e.code === 'E_WRITE_FAILED');
    await started(calls, 2);
    // a failure does not stop the next save
    expect(calls.map((c) => c.name)).toEqual(['a_morva.xlsx', 'b_morva.xlsx']);
    calls[1].settle(false);
    await expect(second).resolves.toBe(false);
    await started(calls, 3);
    calls[2].settle(true);
    await expect(third).resolves.toBe(true);
  });

  it('the failure text names no file and no path', async () => {
    const calls = fakeShell();
    const saving = saveBlob(new Blob(['a']), 'Salaries 2024.xlsx');
    await started(calls, 1);
    calls[0].settle('bad path', true);
    const error = await saving.catch((e: unknown) => e);
    expect(String((error as Error).message)).not.toContain('Salaries');
  });
});
