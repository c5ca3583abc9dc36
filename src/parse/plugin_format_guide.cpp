// The parser-plugin format guide, one constant text. Edit it here; the app answers it unchanged,
// writes it beside the plugins and quotes it in prompts.
#include "parse/plugin_format_guide.h"

namespace odk::parse {
namespace {

// A raw string with the delimiter guide, so the quotes, backslashes and parentheses in its YAML
// and regex examples need no escaping; the text itself must never contain a closing parenthesis
// followed by guide and a double quote, or the literal ends there. Its rules on sign: auto
// (debitCredit, then crDr, then balance, then signed), the required date and description groups,
// the amount, debit or credit group, and balances.end and ignore only with start are the ones
// compile_plugin checks, so a change to either side means changing the other.
constexpr std::string_view kGuide = R"guide(# ODK parser plugin format (version 1)

A parser plugin is a YAML file in the app's plugins folder. Its file name must contain `parser` and end in `.yaml`, for example `acme-bank-savings-parser.yaml`. Files with `rule` in the name are categorisation rules; they are not described here.

A parser plugin only reads data. It never classifies anything: income or expense, types, categories and net worth (asset or liability) come from rule plugins, which work on what the parser stored.

The app reads a statement file (PDF, CSV or Excel) with the plugin and stores:

- **fields**: values found once per statement, such as the account number, the period, the closing balance or the statement date. Rule plugins can match on them.
- **transactions**: one row per transaction with date, description, debit, credit, signed amount and balance.

## How the app reads a statement

**PDF.** The app unlocks password-protected files itself, extracts the text page by page and checks each line in order:

1. a line matching any `pdf.ignore` pattern is dropped;
2. a line matching `pdf.start` begins a new transaction record;
3. a line matching any `pdf.end` pattern ends the current record and is dropped (page totals, footers);
4. any other line is added to the current record.

Lines before the first start belong to no record, and blank lines are skipped. A record's text is its lines joined with single spaces (runs of spaces, tabs and newlines become one space); `pdf.pattern` is matched against it. Records that don't match are listed as "unmatched" in the preview.

**CSV / Excel.** The header row is the first row, within the first 50, that contains every text in `table.headerContains`. `table.columns` are mapped to header cells by name without regard to case (a cell equal to the name wins over one that only contains it). Every row below the header is read; rows whose date can't be read (such as totals) are skipped and listed as unmatched.

**Fields** are matched against the whole statement text: the PDF pages joined by newlines, or the CSV/Excel rows with their cells separated by tabs.

## Keys

```yaml
name: Acme Bank savings            # required, shown in the app
description: Savings account statements of Acme Bank   # optional
version: 1                         # optional; raise it when you change the plugin
fileTypes: [pdf, csv]              # required: any of pdf, csv, excel

# Optional strftime-style date formats, tried in order. When empty, common formats
# are tried, such as 2026-08-31, 31/08/2026, 31/08/26 and 31 Aug 2026. A date whose
# characters are spaced out in the PDF text (2 0 2 6 - 0 8 - 3 1) is retried with
# all spaces removed.
dateFormats: ['%d/%m/%Y', '%d %b %Y']

# Optional: name -> regex searched in the whole statement text. The value is
# capture group 1, or the whole match when the regex has no group.
fields:
  accountNumber: 'Account No\.?\s*:?\s*(\d+)'
  period: 'Statement period\s*:?\s*(.+?)\s*$'
  closingBalance: '(?i)closing balance\s*:?\s*([\d,]+\.\d\d)'
  statementDate: 'Statement date\s*:?\s*(\d\d/\d\d/\d{4})'

# Optional regex; group 1 is the balance before the first transaction
# (used by the balance sign).
openingBalance: '(?i)opening balance\s*:?\s*([\d,]+\.\d\d)'

pdf:                               # required when fileTypes has pdf
  start: '^\d\d/\d\d/\d{4}\s'      # the first line of each transaction
  end:                             # optional list: lines that end a record
    - '^Page \d+ of \d+'
    - '(?i)^total'
  ignore:                          # optional list: lines dropped entirely
    - '^Date\s+Description'
  pattern: '^(?P<date>\d\d/\d\d/\d{4}) (?P<description>.*?) (?P<amount>-?[\d,]+\.\d\d) (?P<balance>[\d,]+\.\d\d)$'

table:                             # required when fileTypes has csv or excel
  sheet: Transactions              # optional, Excel only; default: the first sheet
  headerContains: [Date, Narration]   # optional; default: the date and description column names
  columns:
    date: Date                     # required
    description: Narration         # required
    amount: Amount                 # one signed amount column
    # debit: Withdrawal            # money out
    # credit: Deposit              # money in
    # Use debit/credit, or amount plus type, plus balance if present.
    balance: Balance               # optional
    # type: Cr/Dr                  # optional: a column saying credit or debit

# How money in is told from money out:
#   debitCredit  separate debit and credit values
#   signed       one amount, already negative for money out
#   crDr         an amount and a type value; a type matching creditMarkers is money in
#   balance      the direction follows from the change of the running balance
#   auto         (default) debitCredit if debit/credit exist, else crDr if type
#                exists, else balance if balance exists, else signed
sign: auto

creditMarkers: [cr, credit]        # optional, for crDr; compared without regard to case

skip:                              # optional regexes on the description;
  - '(?i)^opening balance'         # matching transactions are dropped
  - '(?i)^balance b/f'

balances:                          # optional
  pattern: '^(?P<description>Savings Account|Fixed Deposit \d+)\s+(?P<balance>[\d,]+\.\d\d)$'
  dateField: statementDate         # optional; default: the date group, else the last transaction's date
  # start: '^[A-Z]{2}\d{6}'        # optional, PDF only: begins a balance record
  # end: ['^Total']                # optional, only with start
  # ignore: ['^Continued']         # optional, only with start
```

### Named groups in `pdf.pattern`

- `date` and `description` are required.
- At least one of `amount`, `debit` or `credit`.
- `balance` and `type` are optional.
- Groups that don't take part in a match are treated as empty.

### Regex rules

- The syntax is that of the app's regular-expression engine. Named groups are written `(?P<name>...)`. There are no look-arounds and no back-references.
- For case-insensitive matching start the pattern with `(?i)`.
- In YAML write regexes in single quotes so backslashes stay as they are; a quote inside single quotes is written twice (`'it''s'`).
- Amounts may contain thousands separators (`1,19,906.77`), currency symbols and spaces; the app removes them. `(120.00)` counts as negative.

### Balance rows

With a `balances` section every line matching `balances.pattern` is stored as a balance row after the transactions. A balance row has a description and a balance but no money in or out, so it never changes the totals. It serves for account summaries: savings, current account, fixed deposits, provident fund, or a credit card's outstanding amount. The parser doesn't say what the balance is: rule plugins classify balance rows as asset or liability.

### Balances that wrap onto several lines

Without `balances.start` the pattern sees one line at a time. With it (for names that wrap, as in securities holdings tables) lines are grouped exactly like pdf records: blank lines and lines matching `balances.ignore` are dropped, a line matching `balances.start` begins a new record, a line matching `balances.end` ends the current record and is dropped, and any other line is added. Lines before the first start belong to no record. Each record's lines are joined with single spaces and `balances.pattern` is matched against the joined text; a record that doesn't match is listed as unmatched.

```yaml
name: Acme Securities holdings
fileTypes: [pdf]
fields:
  asOn: 'Holdings as on (\d\d-\d\d-\d{4})'
pdf:
  start: '^\d\d-\d\d-\d{4} '
  pattern: '^(?P<date>\S+) (?P<description>.*?) (?P<amount>-?[\d,]+\.\d\d)$'
balances:
  start: '^IN[A-Z0-9 ]{10,11}\s'
  end: ['^Total', '^Page \d+']
  ignore: ['^ISIN\s+Security']
  pattern: '^(?P<description>IN[A-Z0-9 ]{10,11}\s.*?)\s+[\d,.]+\s+[\d,.]+\s+(?P<balance>[\d,]+\.\d\d)(?:\s+\D.*)?$'
  dateField: asOn
```

Tips for `balances.start`:

1. Match something only the first line of a balance has, such as a security code or an account number, and make it strict enough that a wrapped name line cannot match.
2. Allow for a stray space inside a code (`IN[A-Z0-9 ]{10,11}` above).
3. Names can contain numbers, so anchor the pattern on the fixed number of number columns at the end.
4. A piece of a wrapped name can come after the numbers: allow an optional tail after the balance.
5. Use `end` for the table total and page footers, or they are appended to the last balance.

### Library metadata (only for plugins shared in the community library)

A plugin shared in the public library (`ondrake-plugins`) also has a `library` block. It is optional otherwise and not used when reading statements. Personal data (account or card numbers, names, email addresses, phone numbers, ID numbers) must never be put in a plugin; the library's checks reject it.

```yaml
name: Acme Bank credit card
version: 2
fileTypes: [csv]
table:
  columns:
    date: Transaction Date
    description: Details
    amount: Amount
    type: Dr/Cr
sign: crDr
library:
  country: India                   # English name; gives the library folder
  institution: Acme Bank           # gives the sub-folder
  statementType: Credit card       # gives the file name, ending in -parser.yaml
  emailDomains: ['@acmebank.example']   # optional: domains of the statement e-mails' senders
  author:
    name: Asha Rao
    link: https://example.org/asha # optional
  maintainer: asharao              # user name of whoever looks after the plugin now
  updated: 2026-10-04              # date of the last change; raise version too
```

## Tips for writing a plugin

1. Open the statement in the app's Parser page and look at the Text tab: it shows exactly the text the plugin sees.
2. Choose `start` so that it matches only the first line of each transaction, usually a date at the start of the line.
3. Use `end` for page totals and footers, so they don't get attached to the last transaction of a page.
4. Make `pattern` match the whole record from `^` to `$`, with `.*?` for the description and the amounts anchored at the end.
5. Check the preview (the transaction count, the totals and the unmatched list) and compare the totals with the statement's own.
6. `sign` is decided once for the whole plugin, over its `pdf` and `table` sections together: with `auto`, a debit or credit in either section makes it `debitCredit` for both. So one parser can't read a bank's PDF and its CSV when they show amounts differently (debit and credit columns in one, a single signed amount in the other): the other format's rows come out unmatched with "no amount found". A sender links one parser, so write one parser per format.
)guide";

}  // namespace

// The view points into the static literal, so it stays valid for the whole run and may be kept; a
// caller that needs an owned string must copy it.
std::string_view plugin_format_guide() { return kGuide; }

}  // namespace odk::parse
