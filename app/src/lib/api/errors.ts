// One rule turns any failure into the text shown to the user.
import { isMessageKey, type Translate } from '../i18n';
import { ApiError, UnreachableError } from './client';

const NO_REFERENCE = '\u2014';

/** The text for a failure: the reason-specific message of an engine code,
 *  else the code's message, else the internal-error message without a
 *  reference; unreachable engines get the connection texts. */
export function errorText(t: Translate, error: unknown, inside: boolean): string {
  if (error instanceof ApiError) {
    const params: Record<string, string | number> = {};
    for (const [k, v] of Object.entries(error.params)) {
      if (typeof v === 'boolean') params[k] = v ? 'true' : 'false';
      else if (typeof v === 'string' || typeof v === 'number') params[k] = v;
    }
    // An internal error made here (an answer without the engine's envelope)
    // has no reference; the dash stands in, as for unknown codes.
    if (error.code === 'E_INTERNAL' && !('correlation_id' in params)) params.correlation_id = NO_REFERENCE;
    const reason = typeof error.params.reason === 'string' ? error.params.reason : '';
    if (reason) {
      const key = `error.${error.code}_${reason}`;
      if (isMessageKey(key)) return t(key, params);
    }
    const key = `error.${error.code}`;
    if (isMessageKey(key)) return t(key, params);
    return t('error.E_INTERNAL', { correlation_id: NO_REFERENCE });
  }
  if (error instanceof UnreachableError) return t(inside ? 'conn.desktop_unreachable' : 'conn.unreachable');
  return t('error.E_INTERNAL', { correlation_id: NO_REFERENCE });
}
