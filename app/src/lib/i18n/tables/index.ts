// The six message tables, by language.
import type { Language } from '../languages';
import de from './de';
import en, { type Messages } from './en';
import es from './es';
import fr from './fr';
import it from './it';
import pt from './pt';

export type { MessageKey, Messages } from './en';

export const TABLES: Record<Language, Messages> = { it, en, es, fr, pt, de };
