// The six message tables, by language.
import type { Language } from '../languages';
import de from './de';
import en from './en';
import es from './es';
import fr from './fr';
import it from './it';
import pt from './pt';

export const TABLES: Record<Language, Readonly<Record<string, string>>> = { it, en, es, fr, pt, de };
