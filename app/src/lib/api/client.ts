// The one door to the engine's HTTP API: the bearer token, the two request
// rules (JSON and raw bytes) and the two error types callers test for.
// Requests never send cookies or a referrer and are never cached; nothing here
// retries or times out, callers decide.

/** An error answer of the engine; `message` is the engine's code. */
export class ApiError extends Error {
  readonly status: number;
  readonly code: string;
  readonly params: Readonly<Record<string, unknown>>;
  constructor(status: number, code: string, params: Record<string, unknown> = {}) {
    super(code);
    this.name = 'ApiError';
    this.status = status;
    this.code = code;
    this.params = params;
  }
}

export const UNREACHABLE = 'E_ENGINE_UNREACHABLE';

/** No HTTP answer, or an OK answer that is not the JSON it should be. */
export class UnreachableError extends Error {
  constructor() {
    super(UNREACHABLE);
    this.name = 'UnreachableError';
  }
}

/** A token taken from a page address must have this form; one the shell
 *  hands over is taken as it is. */
export const TOKEN_FORM = /^[A-Za-z0-9_-]{16,128}$/;

export type Fetch = (input: string, init: RequestInit) => Promise<Response>;

type Headers_ = Record<string, string>;

function setHeader(headers: Headers_, name: string, value: string): void {
  for (const k of Object.keys(headers)) if (k.toLowerCase() === name.toLowerCase()) delete headers[k];
  headers[name] = value;
}

function errorFromBody(status: number, body: unknown): ApiError {
  const envelope = (body as { error?: { code?: unknown; params?: unknown } } | null)?.error;
  if (envelope && typeof envelope.code === 'string') {
    const params = envelope.params && typeof envelope.params === 'object' ? (envelope.params as Record<string, unknown>) : {};
    return new ApiError(status, envelope.code, params);
  }
  return new ApiError(status, 'E_INTERNAL', {});
}

export interface AddressHost {
  location: { hash: string; pathname: string; search: string };
  history: { replaceState(data: unknown, unused: string, url: string): void; state: unknown };
}

export class ApiClient {
  private base = '';
  private token: string | null = null;
  private readonly fetchImpl: Fetch;

  constructor(fetchImpl?: Fetch) {
    this.fetchImpl = fetchImpl ?? ((input, init) => fetch(input, init));
  }

  setBase(base: string): void {
    this.base = base;
  }

  setToken(token: string): void {
    this.token = token;
  }

  hasToken(): boolean {
    return this.token !== null;
  }

  /** Reads `token` from the page address's fragment and, when it has the
   *  accepted form, keeps it and removes the fragment from the address and
   *  the history entry, so the token is neither visible nor bookmarkable. */
  takeTokenFromAddress(host: AddressHost | undefined = typeof window === 'undefined' ? undefined : window): boolean {
    if (host) {
      const fragment = host.location.hash.replace(/^#/, '');
      const candidate = new URLSearchParams(fragment).get('token');
      if (candidate !== null && TOKEN_FORM.test(candidate)) {
        this.token = candidate;
        host.history.replaceState(host.history.state, '', host.location.pathname + host.location.search);
      }
    }
    return this.hasToken();
  }

  private async send(path: string, init: RequestInit): Promise<Response> {
    try {
      return await this.fetchImpl(this.base + path, {
        ...init,
        cache: 'no-store',
        credentials: 'omit',
        referrerPolicy: 'no-referrer',
      });
    } catch {
      throw new UnreachableError();
    }
  }

  /** A JSON request: the parsed answer, or undefined for 204. */
  async json<T = unknown>(method: string, path: string, body?: unknown, extra: Headers_ = {}): Promise<T> {
    const headers: Headers_ = { Accept: 'application/json' };
    for (const [k, v] of Object.entries(extra)) setHeader(headers, k, v);
    if (this.token !== null) setHeader(headers, 'Authorization', `Bearer ${this.token}`);
    if (body !== undefined) setHeader(headers, 'Content-Type', 'application/json');
    const response = await this.send(path, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (response.status === 204) return undefined as T;
    let parsed: unknown;
    try {
      parsed = await response.json();
    } catch {
      if (response.ok) throw new UnreachableError();
      throw new ApiError(response.status, 'E_INTERNAL', {});
    }
    if (!response.ok) throw errorFromBody(response.status, parsed);
    return parsed as T;
  }

  /** A request whose body or answer is bytes: the response itself. */
  async raw(method: string, path: string, body?: BodyInit, extra: Headers_ = {}): Promise<Response> {
    const headers: Headers_ = {};
    if (this.token !== null) headers.Authorization = `Bearer ${this.token}`;
    for (const [k, v] of Object.entries(extra)) setHeader(headers, k, v);
    const response = await this.send(path, { method, headers, body });
    if (!response.ok) {
      let parsed: unknown = null;
      try {
        parsed = await response.json();
      } catch {
        parsed = null;
      }
      throw errorFromBody(response.status, parsed);
    }
    return response;
  }
}

/** The file name a Content-Disposition value carries as
 *  filename*=UTF-8''<percent-encoded>, or the fallback. */
export function downloadName(disposition: string | null | undefined, fallback: string): string {
  if (!disposition) return fallback;
  const match = /filename\*=UTF-8''([^;]*)/i.exec(disposition);
  if (!match) return fallback;
  try {
    const name = decodeURIComponent(match[1].trim());
    return name || fallback;
  } catch {
    return fallback;
  }
}

/** The X-File-Name form of a file name. */
export function encodeFileName(name: string): string {
  return encodeURIComponent(name);
}

/** The x-name form of a file name for the shell: its UTF-8 bytes as
 *  lower-case hex pairs. */
export function hexName(name: string): string {
  let out = '';
  for (const byte of new TextEncoder().encode(name)) out += byte.toString(16).padStart(2, '0');
  return out;
}
