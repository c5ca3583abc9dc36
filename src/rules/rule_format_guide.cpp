// The rule-plugin format guide, one constant text. Edit it here; the app answers it unchanged,
// writes it beside the plugins and quotes it in prompts.
#include "rules/rule_format_guide.h"

namespace odk::rules {
namespace {

// A raw string with a custom delimiter, so the regex examples keep their backslashes and quotes
// without escaping. Every character here, including the final line feed, is what readers of the
// guide receive, so any edit changes it for them directly.
constexpr std::string_view kGuide = R"guide(# ODK rule plugin format (version 1)

A rule plugin is a YAML file in the app's plugins folder. Its file name must contain `rule` and end in `.yaml`, for example `my-categories-rule.yaml`.

Parser plugins only read data. Rule plugins make every classification, on two kinds of stored rows:

- **transaction rows** (money in or out) get kind `income`, `expense` or `ignore`. Use `ignore` for rows that are neither income nor expense: transfers between your own accounts, credit-card bill payments, investment purchases. You decide per rule.
- **balance rows** (an account's balance: savings account, fixed deposit, provident fund, credit-card outstanding) get `asset` (money you own), `liability` (money you owe) or `ignore`.

Also:

- **type**: for income `active` or `passive`, for expenses `essential` or `non-essential`. Other kinds don't use a type.
- **category**: required for every kind except `ignore`; **subcategory** is optional.
- **description** (optional): the text Ondrake shows instead of the statement's long description, for example a short merchant name instead of a long payment reference. Not for `ignore`. The statement's own text stays in the app for matching and searching.
- **tags** (optional, a separate list next to `rules`): personal choices for net-worth rows. **isEmergencyFund** and **goal** (the name of the Ondrake goal the account counts towards; letter case doesn't matter) for assets, **account** (the Ondrake account the row belongs to) for assets and liabilities. Rules themselves can't set these.

Income and expense rows go to the app's `income` and `expenses` tables, asset and liability rows to its `networth` table, each with a type, category, description, amount (always positive) and monthYear (YYYY-MM).

| kind | type | typical examples |
|---|---|---|
| income | active | money earned by working: salary, freelance and business income, bonuses |
| income | passive | money earned without working: interest, dividends, rent received, cashback |
| expense | essential | rent, loan instalments, insurance, utilities, groceries, medical, school fees, commute |
| expense | non-essential | dining out, food delivery, shopping, entertainment, travel, most subscriptions |
| asset | (none) | balance rows of savings and current accounts, fixed deposits, provident fund, investments |
| liability | (none) | credit-card outstanding, loans |
| ignore | (none) | own-account transfers, card bill payments, investments, refunds of purchases (your choice) |

## How the app applies rules

1. Rules run on each stored row. They see its description, its amount (transaction rows signed: positive = money in, negative = money out; balance rows the balance), its date and the parser plugin that read its statement.
2. A row counts in the month of its date, unless its income or expense rule has `month: next` or `month: previous`.
3. `income` and `expense` rules only match transaction rows; `asset` and `liability` rules only match balance rows; `ignore` rules match both.
4. All valid rule plugins are used together, sorted by `priority` (lower first, then by file name). Inside a plugin, rules are tried from top to bottom.
5. **The first rule that matches decides the kind, type and category.** Put specific rules before general ones.
6. Then, for rows that became an asset or a liability, the `tags` of all plugins (same order) set the emergency-fund flag and goal (assets only) and the account. Tags never classify.
7. A transaction that no rule matches stays uncategorised.
8. Rules are applied automatically after statements are parsed, and again whenever "Save & apply" or "Re-apply to all history" is used: change a rule, apply again, and every transaction is updated.

## Keys

```yaml
name: My categories            # required, shown in the app
description: Everyday spending # optional
version: 1                     # optional; bump it when you change the plugin
priority: 100                  # optional, default 100; lower runs first
appliesTo:
  parsers: []                  # optional: parser-plugin files to limit this plugin to; default all statements

rules:                         # tried from top to bottom
  - kind: expense              # income, expense or ignore (asset/liability for balance rows)
    type: non-essential
    category: Food
    subcategory: Delivery
    description: Food delivery # optional: shown instead of the statement text
    match:
      description: '(?i)\b(quickbite|foodrun)\b'
      direction: out           # in, out or any (default any)

  - kind: income               # salary credited at the end of the month is next month's salary
    type: active
    category: Salary
    month: next                # next or previous; income and expense only
    match:
      description: '(?i)salary'
      dayMin: 25               # day of the month of the row's date

  - kind: income
    type: active
    category: Salary
    match:
      description: '(?i)salary'
      amountMin: 10000         # compared with the amount without sign

  - kind: ignore               # own transfers; category is optional for ignore
    match:
      description: '(?i)(neft|imps|upi).*jane example'

  - kind: expense              # catch-all: a rule with no conditions matches everything
    type: essential
    category: Other
    match: {}

  - kind: asset
    category: Fixed deposit
    match:
      description: '(?i)fixed deposit'

  - kind: asset
    category: Savings
    match:
      description: '(?i)savings account'

  - kind: liability
    category: Credit card
    match:
      description: '(?i)credit card'

tags:                          # optional, after the rules
  - isEmergencyFund: true      # true or false
    goal: Emergency
    match:
      category: '^Fixed deposit$'
  - goal: House
    match:
      category: '^(Savings|Recurring deposit)$'
  - account: Example Bank 1234
    match:
      description: '1234$'
```

### `match` keys (all optional; every key given must match)

| key | meaning |
|---|---|
| `description` | regex, searched anywhere in the description |
| `direction` | `in` (money in), `out` (money out) or `any` |
| `amountMin`, `amountMax` | smallest and largest amount, without sign, inclusive |
| `dayMin`, `dayMax` | earliest and latest day of the month of the row's date, 1–31, inclusive |

### Counting a row in another month (`month`)

`month: next` or `month: previous` on an income or expense rule counts the rows it matches in the next or previous month instead of the month of their date (31 December with `next` counts in January). Use it with `dayMin` or `dayMax`, in a rule placed before the plain rule for the same text:

- salary or rent received at the end of the month for the next month: `month: next` with `dayMin: 25`;
- a bill paid in the first days of the month for the month before: `month: previous` with `dayMax: 5`.

It is not allowed on asset, liability or ignore rules: a balance belongs to its date.

### Balance rows and net worth

- A parser plugin with a `balances` section stores each account balance it finds as a balance row: the description as printed and the balance, with no money in or out.
- An `asset` or `liability` rule turns a balance row into a row of the `networth` table; applying the rules again updates it, including `isEmergencyFund` and `goal`, which come from `tags` (the Data page only shows them).
- Match the account in the description, by name (`'(?i)fixed deposit'`) or by a number at its end (`'1234$'`).

### Tags (emergency fund, goals and accounts)

Which accounts are your emergency fund, which Ondrake goal each asset counts towards and which account each holding belongs to are personal choices. They go in `tags`, usually in a rule plugin of their own (for example `personal-tags-rule.yaml`, which may have only `name`, `priority` and `tags`).

- Tags only apply to rows the rules made an asset or a liability; a liability only takes `account`. Income, expense, ignored and uncategorised rows are never tagged, and tags never change a row's kind or category.
- A tag sets `isEmergencyFund`, `goal`, `account` or any of them together, and needs at least one.
- Tags of all plugins are tried in the same order as rules, and **each field is set by the first matching tag that sets it**: one tag can give the goal and another the flag, and an earlier `isEmergencyFund: false` overrides a broader `true` further down.
- An asset that no tag sets is not the emergency fund and has no goal; a row with no `account` belongs to no account.
- `account` groups holdings into one Ondrake account. The export adds missing accounts to Ondrake and sets each account's balance to that of its latest month (its assets minus its liabilities); it never changes the account's other details.
- Applying rules updates every month's net-worth rows, and the export to Ondrake writes these values.

Tag `match` keys (all optional; every key given must match; `match: {}` matches every asset):

| key | meaning |
|---|---|
| `description` | regex, anywhere in the balance row's description |
| `category` | regex on the category the rules gave |
| `subcategory` | regex on the subcategory the rules gave (a missing one counts as empty) |
| `parser` | the parser plugin's file name |

Write tags only when the user asks for them: the emergency fund, goals and accounts are the user's choice.

### Regex rules

- The syntax is that of the app's regex engine: no look-arounds, no backreferences.
- Start with `(?i)` for case-insensitive matching; use `\b` for word boundaries and `|` for alternatives.
- In YAML, put regexes in single quotes so backslashes stay as they are; a quote inside single quotes is written `''`.
- Descriptions often contain reference numbers and payment identifiers: match the stable part (the merchant's name), not the numbers.

### Library metadata (only for rule plugins shared in the community library)

A general rule plugin shared in the public library also has a `library` block (optional otherwise; it doesn't change how rules apply). Only general category rules are shared; personal ones (tags, goals, accounts, your own merchants) never are.

```yaml
name: Common merchants
version: 2
rules:
  - kind: expense
    type: essential
    category: Groceries
    match: { description: '(?i)\b(freshmart|greengrocer)\b', direction: out }
library:
  country: Global              # an English country name, or Global; the file then lives in that
                               # country's (or the global folder's) rules/ sub-folder
  author:
    name: Example Author       # who wrote it
                               # (an optional link: the author's web page)
  maintainer: example-maintainer   # user name of whoever looks after the plugin now
  updated: 2026-10-04          # date of the last change; bump version too
```

## Tips for writing rules

1. Look at the uncategorised transactions in the app (Rules, a rule plugin, Preview, "Only uncategorised").
2. Group similar merchants into one rule with `|`.
3. Use `direction` to tell refunds (money in) from purchases (money out).
4. Keep category names consistent: write them the same way, with the same capitals, every time.
5. Every income or expense rule needs a `type`; asset, liability and ignore rules must not have one.

## Manual items (not classified by rules)

Rows from `manual-items.yaml` (amounts that don't arrive by e-mail, defined by you with a start amount and a monthly increment) keep the kind, type and category written in that file, and rules don't re-classify them. Tags do apply to them (matching their name as the description, or their category), whatever the plugin's `appliesTo`.
)guide";

}  // namespace

// Returns a view of a constant with static storage, so the view stays valid for the whole run.
std::string_view rule_format_guide() { return kGuide; }

}  // namespace odk::rules
