import { afterEach, describe, expect, it } from 'vitest';
import { createApi } from '../src/lib/api/api';
import { ApiClient, ApiError, downloadName, hexName, UnreachableError, type Fetch } from '../src/lib/api/client';
import { errorText } from '../src/lib/api/errors';
import { SHELL_GLOBAL, sitePath } from '../src/lib/api/shell';
import { translator } from '../src/lib/i18n';

interface Sent {
  url: string;
  init: RequestInit;
}

/** A fetch that records what it is asked and answers from a queue. */
function fakeFetch(...answers: (Response | Error)[]) {
  const sent: Sent[] = [];
  const impl: Fetch = async (url, init) => {
    sent.push({ url, init });
    const next = answers.shift() ?? new Response(null, { status: 204 });
    if (next instanceof Error) throw next;
    return next;
  };
  return { sent, impl };
}

const json = (status: number, body: unknown, headers: Record<string, string> = {}) =>
  new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json', ...headers } });

const headersOf = (s: Sent) => s.init.headers as Record<string, string>;

describe('JSON requests', () => {
  it('sends the token, no cache, no credentials and no referrer', async () => {
    const { sent, impl } = fakeFetch(json(200, { status: 'ok', version: '1' }));
    const client = new ApiClient(impl);
    client.setBase('http://127.0.0.1:4000');
    client.setToken('tok');
    await client.json('PUT', '/api/settings', { a: 1 }, { Authorization: 'other', 'X-Extra': 'x' });
    expect(sent[0].url).toBe('http://127.0.0.1:4000/api/settings');
    expect(sent[0].init).toMatchObject({ method: 'PUT', cache: 'no-store', credentials: 'omit', referrerPolicy: 'no-referrer' });
    expect(headersOf(sent[0])).toEqual({
      Accept: 'application/json',
      'X-Extra': 'x',
      Authorization: 'Bearer tok',
      'Content-Type': 'application/json',
    });
    expect(sent[0].init.body).toBe('{"a":1}');
  });

  it.each([
    { name: '204 gives nothing', answer: new Response(null, { status: 204 }), want: undefined },
    { name: 'OK JSON is parsed', answer: json(200, { x: 1 }), want: { x: 1 } },
  ])('$name', async ({ answer, want }) => {
    const client = new ApiClient(fakeFetch(answer).impl);
    await expect(client.json('GET', '/api/x')).resolves.toEqual(want);
  });

  it.each([
    { name: 'no answer', answer: new TypeError('network'), status: null, code: 'E_ENGINE_UNREACHABLE' },
    { name: 'OK but not JSON', answer: new Response('<html>', { status: 200 }), status: null, code: 'E_ENGINE_UNREACHABLE' },
    { name: '500 with HTML', answer: new Response('<html>', { status: 500 }), status: 500, code: 'E_INTERNAL' },
    { name: 'error without envelope', answer: json(422, { nope: 1 }), status: 422, code: 'E_INTERNAL' },
    {
      name: 'the engine envelope',
      answer: json(404, { error: { code: 'E_FILE_NOT_FOUND', params: { reason: 'job' } } }),
      status: 404,
      code: 'E_FILE_NOT_FOUND',
    },
  ])('$name', async ({ answer, status, code }) => {
    const client = new ApiClient(fakeFetch(answer).impl);
    const error = await client.json('GET', '/api/x').catch((e: unknown) => e);
    expect((error as Error).message).toBe(code);
    if (status === null) expect(error).toBeInstanceOf(UnreachableError);
    else {
      expect(error).toBeInstanceOf(ApiError);
      expect((error as ApiError).status).toBe(status);
    }
  });

  it('keeps the engine params of an error', async () => {
    const client = new ApiClient(fakeFetch(json(422, { error: { code: 'E_KEY_WRONG_ORIGINAL', params: { reason: 'count', expected: 3 } } })).impl);
    const error = (await client.json('GET', '/api/x').catch((e: unknown) => e)) as ApiError;
    expect(error.params).toEqual({ reason: 'count', expected: 3 });
  });
});

describe('raw requests and the API object', () => {
  it('uploads bytes with the encoded file name', async () => {
    const { sent, impl } = fakeFetch(json(201, { fid: 'abc' }));
    const client = new ApiClient(impl);
    client.setToken('tok');
    const file = new File([new Uint8Array([1, 2, 3])], 'Budget 2024 é.xlsx');
    await expect(createApi(client).upload(file, true)).resolves.toBe('abc');
    expect(sent[0].url).toBe('/api/files');
    expect(sent[0].init.body).toBe(file);
    expect(headersOf(sent[0])).toEqual({
      Authorization: 'Bearer tok',
      'Content-Type': 'application/octet-stream',
      'X-File-Name': 'Budget%202024%20%C3%A9.xlsx',
      'X-Morva-Add': '1',
    });
  });

  it('turns a failed raw answer into the engine error', async () => {
    const client = new ApiClient(fakeFetch(json(422, { error: { code: 'E_UNSUPPORTED_FORMAT', params: {} } })).impl);
    const error = await createApi(client).upload(new File(['x'], 'a.pdf')).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect((error as ApiError).code).toBe('E_UNSUPPORTED_FORMAT');
  });

  it('downloads with the name of the answer, or the fallback', async () => {
    const { impl } = fakeFetch(
      new Response('bytes', { headers: { 'Content-Disposition': "attachment; filename*=UTF-8''report%20x.html" } }),
      new Response('bytes'),
    );
    const api = createApi(new ApiClient(impl));
    const first = await api.download('f1', 'report');
    expect(first.name).toBe('report x.html');
    expect(await first.blob.text()).toBe('bytes');
    expect((await api.download('f1', 'output')).name).toBe('output');
  });

  it.each([
    { what: 'rows', call: (a: ReturnType<typeof createApi>) => a.rows('f', 's 1', 0, 200), url: '/api/files/f/sheets/s%201/rows?start=0&count=200' },
    { what: 'output rows', call: (a: ReturnType<typeof createApi>) => a.outputRows('f', 's 1', 5, 10), url: '/api/files/f/output/sheets/s%201/rows?start=5&count=10' },
    { what: 'pivot rows', call: (a: ReturnType<typeof createApi>) => a.pivotRows('f', 's 1', 0, 1), url: '/api/files/f/sheets/s 1/pivot-rows?start=0&count=1' },
    { what: 'reopen', call: (a: ReturnType<typeof createApi>) => a.reopenJob('a/b c'), url: '/api/workspace/jobs/a%2Fb%20c/reopen' },
  ])('$what path', async ({ call, url }) => {
    const { sent, impl } = fakeFetch(json(200, {}));
    await call(createApi(new ApiClient(impl)));
    expect(sent[0].url).toBe(url);
  });

  it.each([
    { name: 'open without password', call: (a: ReturnType<typeof createApi>) => a.open('f'), body: {} },
    { name: 'open with password', call: (a: ReturnType<typeof createApi>) => a.open('f', 'pw'), body: { password: 'pw' } },
    {
      name: 'job without options',
      call: (a: ReturnType<typeof createApi>) => a.startJob('f', [{ sheet: 's1', col: 2 }], [], 'en'),
      body: { columns: [{ sheet: 's1', col: 2 }], ranges: [], report_lang: 'en', key: false },
    },
    {
      name: 'job with cleanups and empty renames',
      call: (a: ReturnType<typeof createApi>) => a.startJob('f', [], [], 'de', true, ['comments'], {}),
      body: { columns: [], ranges: [], report_lang: 'de', key: true, cleanups: ['comments'] },
    },
    {
      name: 'restore from a job with a path',
      call: (a: ReturnType<typeof createApi>) => a.restoreFromJob({ id: 'j', path: '/x/j' }),
      body: { path: '/x/j' },
    },
    { name: 'restore from a job by id', call: (a: ReturnType<typeof createApi>) => a.restoreFromJob({ id: 'j' }), body: { job: 'j' } },
  ])('$name body', async ({ call, body }) => {
    const { sent, impl } = fakeFetch(json(200, {}));
    await call(createApi(new ApiClient(impl)));
    expect(JSON.parse(sent[0].init.body as string)).toEqual(body);
  });
});

describe('downloadName', () => {
  it.each([
    { value: "attachment; filename*=UTF-8''report%20x.html", want: 'report x.html' },
    { value: "attachment; FILENAME*=utf-8''a%C3%A9.csv; size=3", want: 'aé.csv' },
    { value: "attachment; filename*=UTF-8''bad%E0%A4", want: 'fallback' },
    { value: 'attachment; filename="plain.txt"', want: 'fallback' },
    { value: null, want: 'fallback' },
  ])('$value', ({ value, want }) => {
    expect(downloadName(value, 'fallback')).toBe(want);
  });
});

describe('shell names and pages', () => {
  it.each([
    { name: 'é.csv', want: 'c3a92e637376' },
    { name: 'a b', want: '612062' },
  ])('x-name of $name', ({ name, want }) => {
    expect(hexName(name)).toBe(want);
  });

  it.each([
    { lang: 'it', page: 'terms' as const, want: 'termini/' },
    { lang: 'it', page: 'privacy' as const, want: 'privacy/' },
    { lang: 'de', page: 'terms' as const, want: 'en/terms/' },
    { lang: 'en', page: 'privacy' as const, want: 'en/privacy/' },
  ])('site page $page in $lang', ({ lang, page, want }) => {
    expect(sitePath(lang, page)).toBe(want);
  });
});

describe('token from the page address', () => {
  const address = (hash: string) => {
    const replaced: string[] = [];
    return {
      replaced,
      host: {
        location: { hash, pathname: '/', search: '?zones' },
        history: { state: null, replaceState: (_d: unknown, _u: string, url: string) => replaced.push(url) },
      },
    };
  };

  it('keeps a valid token and drops the fragment from the address', () => {
    const client = new ApiClient();
    const { host, replaced } = address('#token=' + 'a'.repeat(43));
    expect(client.takeTokenFromAddress(host)).toBe(true);
    expect(replaced).toEqual(['/?zones']);
  });

  it.each([
    { name: '15 characters', hash: '#token=' + 'a'.repeat(15) },
    { name: '129 characters', hash: '#token=' + 'a'.repeat(129) },
    { name: 'a character outside the form', hash: '#token=' + 'a'.repeat(20) + '.' },
    { name: 'no token', hash: '#other=1' },
  ])('ignores $name', ({ hash }) => {
    const client = new ApiClient();
    const { host, replaced } = address(hash);
    expect(client.takeTokenFromAddress(host)).toBe(false);
    expect(replaced).toEqual([]);
  });

  it('reads a fragment without its hash sign and answers true for a token held before', () => {
    const client = new ApiClient();
    client.setToken('from-shell');
    expect(client.takeTokenFromAddress(address('').host)).toBe(true);
    const other = new ApiClient();
    expect(other.takeTokenFromAddress(address('x=1&token=' + 'b'.repeat(16)).host)).toBe(true);
  });
});

describe('errorText', () => {
  const t = translator('en');
  afterEach(() => {
    delete (globalThis as Record<string, unknown>)[SHELL_GLOBAL];
  });

  it.each([
    {
      name: 'a reason-specific text',
      error: new ApiError(422, 'E_KEY_WRONG_ORIGINAL', { reason: 'count', expected: 3, given: 2 }),
      want: 'This Key is for 3 files: choose all 3 original files (you chose 2).',
    },
    {
      name: 'another reason falls back to the code',
      error: new ApiError(422, 'E_KEY_WRONG_ORIGINAL', { reason: 'zones' }),
      want: 'The Key does not match this original file: the data in the zones differs from the data used to create the morva double.',
    },
    {
      name: 'text_too_long has its own text',
      error: new ApiError(422, 'E_INVALID_PLAN', { reason: 'text_too_long' }),
      want: 'The text is too long: at most 200,000 characters can be converted at once.',
    },
    { name: 'other invalid plans', error: new ApiError(422, 'E_INVALID_PLAN', { reason: 'bad_range' }), want: 'The chosen zones or options are not valid.' },
    {
      name: 'an unknown code',
      error: new ApiError(422, 'E_SOMETHING_NEW', {}),
      want: 'An unexpected error occurred. Reference code: \u2014.',
    },
    {
      name: 'the engine reference',
      error: new ApiError(500, 'E_INTERNAL', { correlation_id: '0a1b2c3d4e5f' }),
      want: 'An unexpected error occurred. Reference code: 0a1b2c3d4e5f.',
    },
    {
      name: 'an internal error without reference',
      error: new ApiError(500, 'E_INTERNAL', {}),
      want: 'An unexpected error occurred. Reference code: \u2014.',
    },
    { name: 'any other error', error: new TypeError('boom'), want: 'An unexpected error occurred. Reference code: \u2014.' },
    {
      name: 'unreachable in a browser',
      error: new UnreachableError(),
      want: 'The local engine does not answer. Check that morva-dev is running in the Terminal, then try again.',
    },
  ])('$name', ({ error, want }) => {
    expect(errorText(t, error, false)).toBe(want);
  });

  it('turns booleans into text', () => {
    const tr = (key: string, args?: Record<string, unknown>) => (key === 'error.E_SETTINGS_INVALID' ? `x=${String(args?.flag)}` : key);
    expect(errorText(tr, new ApiError(422, 'E_SETTINGS_INVALID', { flag: true }), false)).toBe('x=true');
  });

  it('unreachable inside the shell', () => {
    expect(errorText(t, new UnreachableError(), true)).toMatch(/^pavilune ran into an internal problem/);
  });
});
