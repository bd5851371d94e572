/*
 * Reads a column header as a Hint and decides whether a guessed header row is really data.
 * header_hint passes the header through normalize, then tries the phrase table, the word table and
 * a last test for reference words, so the order of these steps and of the table entries decides
 * the result. title_look judges one title against the values below it by outline, column profile,
 * identifier type and kind, and calls header_hint to see whether the title names something.
 * header_is_data then takes a vote over those looks. The tables are local statics, built on first
 * use and only read afterwards.
 */
#include "morva/core/detect/headers.hpp"

#include <algorithm>
#include <ostream>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "morva/base/text.hpp"
#include "morva/core/detect/columns.hpp"
#include "morva/core/detect/dictionaries.hpp"
#include "morva/core/detect/text.hpp"
#include "morva/core/enum_text.hpp"

namespace morva::core::detect {

namespace {

// The texts stand in the order of the Hint enumerators and end with NOTES, the last one. The
// assertion below compares counts only, so two swapped texts would still compile.
constexpr auto kHintTexts = base::enum_texts<Hint::NOTES>({
    "person_name",
    "organization",
    "email",
    "phone",
    "address",
    "city",
    "province",
    "postcode",
    "personal_id",
    "business_id",
    "bank",
    "serial",
    "record_id",
    "birth_date",
    "money",
    "notes",
});
static_assert(kHintTexts.size() == kHintCount);

using Entry = std::pair<Hint, std::vector<std::string_view>>;

// Phrases, tried before single words; the first entry that matches wins.
const std::vector<Entry>& phrases() {
  // Phrases must be written as normalize leaves a header: lower case, no accents, no punctuation.
  // "P.IVA" arrives as " p iva ", so the entry is "p iva". Going first matters: left to the word
  // table, "numero iva" would end as MONEY through "iva", and "codice fiscale" as RECORD_ID
  // through "codice".
  static const std::vector<Entry> table = {
      {Hint::PERSONAL_ID,
       {"codice fiscale", "cod fiscale", "tax code", "social security", "national insurance",
        "numero de identidad", "numero de seguridad social", "securite sociale",
        "numero de securite sociale", "cartao de cidadao", "numero de identificacao", "steuer id",
        "steuerliche identifikationsnummer", "sozialversicherungsnummer"}},
      {Hint::BUSINESS_ID,
       {"partita iva", "p iva", "vat number", "vat id", "numero iva", "n iva", "tax id",
        "numero de tva", "numero tva", "ust idnr", "ust id", "umsatzsteuer id"}},
      {Hint::BIRTH_DATE,
       {"data di nascita", "data nascita", "date of birth", "birth date", "fecha de nacimiento",
        "date de naissance", "data de nascimento"}},
      {Hint::ORGANIZATION,
       {"ragione sociale", "razon social", "raison sociale", "denominazione sociale"}},
      {Hint::POSTCODE,
       {"codice postale", "postal code", "zip code", "codigo postal", "code postal"}},
      {Hint::BANK,
       {"account number", "numero conto", "numero de cuenta", "numero de compte",
        "carta di credito", "credit card"}},
      {Hint::SERIAL, {"numero di serie", "serial number", "numero de serie"}},
  };
  return table;
}

// Single words; the order of the entries is the priority among them.
const std::vector<Entry>& words() {
  // The first entry with a matching word wins, wherever that word stands in the header: "Note sul
  // prezzo" is MONEY because that entry comes before NOTES. Moving an entry therefore changes the
  // result for headers that hold words of two entries.
  static const std::vector<Entry> table = {
      {Hint::RECORD_ID,
       {"kundennummer", "kundennr", "bestellnummer", "rechnungsnummer", "auftragsnummer",
        "artikelnummer"}},
      {Hint::BIRTH_DATE, {"geburtsdatum", "geburtstag", "birthday", "dob"}},
      {Hint::PERSON_NAME,
       {"nome",      "cognome",      "nominativo",  "referente",       "dipendente",
        "paziente",  "intestatario", "agente",      "titolare",        "name",
        "surname",   "firstname",    "lastname",    "fullname",        "contact",
        "employee",  "patient",      "holder",      "nombre",          "apellido",
        "apellidos", "empleado",     "paciente",    "titular",         "nom",
        "prenom",    "salarie",      "apelido",     "funcionario",     "utente",
        "vorname",   "nachname",     "mitarbeiter", "ansprechpartner", "inhaber"}},
      {Hint::ORGANIZATION, {"cliente", "clienti",     "azienda",   "ospedale",    "struttura",
                            "ente",    "fornitore",   "customer",  "client",      "company",
                            "account", "supplier",    "hospital",  "empresa",     "proveedor",
                            "societe", "fournisseur", "hopital",   "fornecedor",  "kunde",
                            "firma",   "unternehmen", "lieferant", "krankenhaus", "klinik"}},
      {Hint::EMAIL, {"email", "mail", "pec", "correo", "courriel"}},
      {Hint::PHONE,
       {"telefono", "tel", "cellulare", "cell", "mobile", "phone", "fax", "movil", "telephone",
        "portable", "telefone", "telemovel", "telefon", "handy", "mobil"}},
      {Hint::ADDRESS,
       {"indirizzo", "address", "street", "direccion", "domicilio", "adresse", "rue", "morada",
        "endereco", "strasse", "anschrift"}},
      {Hint::CITY,
       {"citta", "comune", "localita", "city", "town", "ciudad", "localidad", "municipio", "ville",
        "commune", "cidade", "localidade", "concelho", "stadt", "ort", "wohnort"}},
      {Hint::PROVINCE,
       {"provincia", "prov", "province", "county", "departement", "distrito", "kreis",
        "landkreis"}},
      {Hint::POSTCODE, {"cap", "zip", "postcode", "cp", "plz", "postleitzahl"}},
      {Hint::PERSONAL_ID, {"cf", "ssn", "dni", "nie", "nir", "nif", "nss", "cpf", "steuernummer"}},
      {Hint::BUSINESS_ID, {"piva", "vat", "cif", "siren", "siret", "tva", "nipc"}},
      {Hint::BANK,
       {"iban", "bic", "swift", "conto", "card", "tarjeta", "carte", "konto", "kontonummer"}},
      {Hint::SERIAL, {"matricola", "seriale", "serial", "serie", "badge", "seriennummer"}},
      {Hint::MONEY,
       {"importo",  "prezzo", "totale",    "imponibile", "iva",          "fatturato", "ricavi",
        "costo",    "costi",  "stipendio", "ral",        "retribuzione", "fido",      "budget",
        "compenso", "amount", "price",     "total",      "revenue",      "cost",      "salary",
        "wage",     "fee",    "importe",   "precio",     "coste",        "salario",   "sueldo",
        "montant",  "prix",   "cout",      "salaire",    "valor",        "preco",     "custo",
        "betrag",   "preis",  "summe",     "umsatz",     "kosten",       "gehalt",    "lohn",
        "euro",     "eur"}},
      {Hint::NOTES,
       {"note",          "notes",       "nota",         "commenti",  "commento",     "osservazioni",
        "descrizione",   "comments",    "comment",      "remarks",   "description",  "notas",
        "observaciones", "comentarios", "commentaires", "remarques", "observations", "observacoes",
        "bemerkung",     "bemerkungen", "notiz",        "kommentar", "beschreibung"}},
  };
  return table;
}

// Reference words give no hint in the word table; header_hint looks them up last, to turn a
// missing or weak hint into RECORD_ID.
const std::unordered_set<std::string_view>& id_words() {
  static const std::unordered_set<std::string_view> set = {
      "cod",    "code",   "codice", "id",  "n",         "no",         "nr",  "num",
      "number", "numero", "nummer", "ref", "reference", "referencia", "rif", "riferimento",
  };
  return set;
}

// Folded, every run of characters other than a-z and 0-9 made one space,
// trimmed, and framed by one space on each side.
std::string normalize(std::string_view header) {
  // fold has already lower-cased the text and dropped accents, so "Città" arrives as "citta" and
  // the a-z test below is enough.
  const std::string folded = fold(header);
  // The leading space frames the first word and also keeps out.back() valid before anything has
  // been added.
  std::string out = " ";
  for (char c : folded) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (keep) {
      out.push_back(c);
    } else if (out.back() != ' ') {
      out.push_back(' ');
    }
  }
  if (out.back() != ' ') out.push_back(' ');
  // A header such as "---" leaves only the leading space. It becomes two spaces, which keeps the
  // frame on both sides and yields no word.
  if (out == " ") out = "  ";
  return out;
}

}  // namespace

std::string_view to_string(Hint hint) {
  return kHintTexts.text(hint);
}

Hint hint_from_string(std::string_view text) {
  return parse_enum_text(kHintTexts, text);
}

std::ostream& operator<<(std::ostream& os, Hint hint) {
  return os << to_string(hint);
}

bool is_personal_hint(Hint hint) {
  // CITY, PROVINCE, POSTCODE and BUSINESS_ID are not in PERSONAL_HINTS, so they give false here.
  return std::find(PERSONAL_HINTS.begin(), PERSONAL_HINTS.end(), hint) != PERSONAL_HINTS.end();
}

std::optional<Hint> header_hint(std::optional<std::string_view> header) {
  if (!header || header->empty()) return std::nullopt;
  const std::string text = normalize(*header);

  for (const auto& [hint, list] : phrases()) {
    for (std::string_view phrase : list) {
      // The spaces around the phrase limit the search to whole words: " vat id " is not found in "
      // vat ideas ". The words must also be adjacent and in this order.
      std::string framed = " ";
      framed += phrase;
      framed += ' ';
      if (text.find(framed) != std::string::npos) return hint;
    }
  }

  // The tokens are views into `text`, which must stay alive and unchanged while they are in use.
  std::unordered_set<std::string_view> tokens;
  const std::string_view view(text);
  for (std::size_t i = 0; i < view.size();) {
    const std::size_t start = view.find_first_not_of(' ', i);
    if (start == std::string_view::npos) break;
    // A space is always found, because normalize ends its result with one.
    const std::size_t end = view.find(' ', start);
    tokens.insert(view.substr(start, end - start));
    i = end;
  }

  std::optional<Hint> best;
  for (const auto& [hint, list] : words()) {
    if (std::any_of(list.begin(), list.end(),
                    [&](std::string_view w) { return tokens.count(w) > 0; })) {
      best = hint;
      break;
    }
  }

  // A reference word overrides only the hints listed below. "Codice cliente" goes from
  // ORGANIZATION to RECORD_ID, and "Codice" alone becomes RECORD_ID too, while "Numero telefono"
  // stays PHONE.
  const bool reference = std::any_of(tokens.begin(), tokens.end(),
                                     [](std::string_view t) { return id_words().count(t) > 0; });
  if (reference &&
      (!best || *best == Hint::ORGANIZATION || *best == Hint::PERSON_NAME || *best == Hint::NOTES))
    return Hint::RECORD_ID;
  return best;
}

namespace {

// Kinds that a title never has by chance: a cell of such a kind over a
// column of the same kind is one more value of it.
bool data_shape(ValueKind kind) {
  switch (kind) {
    case ValueKind::NUMBER:
    case ValueKind::CURRENCY:
    case ValueKind::PERCENT:
    case ValueKind::DATE:
    case ValueKind::DATETIME:
    case ValueKind::TIME:
    case ValueKind::BOOLEAN:
    case ValueKind::CODE:
    case ValueKind::PERSON_NAME:
    case ValueKind::PLACE:
    case ValueKind::EMAIL:
    case ValueKind::PHONE:
    case ValueKind::IBAN:
      return true;
    // Titles and values may share the remaining kinds by chance, so equality there proves nothing.
    default:
      return false;
  }
}

// The outline of a text: ASCII digits as '9', ASCII letters as 'a', every
// other byte as itself ("08075" -> "99999", "AB-12" -> "aa-99").
std::string outline(std::string_view text) {
  // The length in bytes is kept, so "AB-12" and "XY-34" agree but "ABC-12" does not. The bytes of
  // an accented letter stay as they are and do not count as 'a'.
  std::string out(text);
  for (char& c : out) {
    if (c >= '0' && c <= '9') {
      c = '9';
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      c = 'a';
    }
  }
  return out;
}

// Whether a title with digits has the outline of most texts below it, as a
// postcode, a code or an identifier over a column of its like does.
bool same_outline(std::string_view title, std::span<const Value> below) {
  const std::string mine = outline(title);
  // Without a digit the outline says too little: "Nome" over "Rosa" would agree as "aaaa".
  if (mine.find('9') == std::string::npos) return false;
  std::size_t texts = 0;
  std::size_t alike = 0;
  for (const Value& v : below) {
    const std::string* text = v.text();
    // Values that are not text count on neither side of the share.
    if (text == nullptr) continue;
    ++texts;
    if (outline(base::strip(*text)) == mine) ++alike;
  }
  // The first test is needed for a column without texts, where 0 >= 0 would otherwise hold.
  return texts > 0 && static_cast<double>(alike) >= DOMINANT_SHARE * static_cast<double>(texts);
}

}  // namespace

TitleLook title_look(std::string_view title, std::span<const Value> below,
                     std::optional<std::string_view> decimal) {
  const std::string_view trimmed = base::strip(title);
  if (below.empty() || trimmed.empty()) return TitleLook::NEUTRAL;
  // This runs before any look at hints, so "Tel 1" over a column of "Tel 2", "Tel 3" is DATA
  // although "tel" is a hint word.
  if (same_outline(trimmed, below)) return TitleLook::DATA;
  const ColumnProfile profile = profile_column(below, std::nullopt, decimal);
  if (profile.non_empty == 0) return TitleLook::NEUTRAL;
  const TextClass cls = classify_text(trimmed, decimal);
  // Sharing the identifier type also outweighs a hint; both sides must have a type, since two
  // missing ones prove nothing.
  if (cls.id_type && profile.id_type && *cls.id_type == *profile.id_type) return TitleLook::DATA;
  const bool hinted = header_hint(trimmed).has_value();
  // Sharing the kind is weaker evidence and counts only for a title without a hint; a hinted title
  // that gets this far is HEADER.
  if (!hinted && cls.kind == profile.kind && data_shape(cls.kind)) return TitleLook::DATA;
  return hinted ? TitleLook::HEADER : TitleLook::NEUTRAL;
}

bool header_is_data(std::span<const TitleLook> looks) {
  std::size_t data = 0;
  std::size_t header = 0;
  for (const TitleLook look : looks) {
    if (look == TitleLook::DATA) ++data;
    if (look == TitleLook::HEADER) ++header;
  }
  if (data == 0) return false;
  // Doubling avoids the rounding of a halved size, and NEUTRAL looks count in the total. Two DATA
  // and two NEUTRAL make a tie without a hint, hence true; two DATA, one HEADER and one NEUTRAL
  // give false; three DATA out of four give true whatever the fourth is.
  return 2 * data > looks.size() || (2 * data == looks.size() && header == 0);
}

}  // namespace morva::core::detect
