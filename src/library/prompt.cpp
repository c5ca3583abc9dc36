// Prompt composition. Every line ends with one line feed; an empty line() is a line with no text.
#include "library/prompt.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>

#include "parse/plugin_format_guide.h"
#include "rules/rule_format_guide.h"
#include "util/json_record.h"
#include "util/text.h"

namespace odk::library::prompt {

namespace {

// The text sample is cut at 15000 characters. Preview warnings and unmatched records are listed up
// to 30 each, cut at 300 characters apiece.
constexpr size_t kSampleCharacters = 15000;
constexpr size_t kListedPreviewEntries = 30;
constexpr size_t kPreviewEntryCharacters = 300;
// The rule prompt lists up to 200 uncategorised rows, and examples fill only the room left under
// that same 200. Descriptions are cut at 140 characters.
constexpr size_t kListedUncategorised = 200;
constexpr size_t kListedExamples = 100;
constexpr size_t kDescriptionCharacters = 140;

// The prompt text is built by appending. Every line() and linef() call ends with one line feed,
// and raw() adds text with no line feed.
class Lines {
 public:
  void line(std::string_view text = {}) {
    out_ += text;
    out_ += '\n';
  }
  template <typename... Args>
  void linef(fmt::format_string<Args...> format, Args&&... args) {
    fmt::format_to(std::back_inserter(out_), format, std::forward<Args>(args)...);
    out_ += '\n';
  }
  void raw(std::string_view text) { out_ += text; }
  // The buffer is moved out, so take() is the last call on a Lines.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// The replacement is byte by byte. Both prompts call it with ASCII characters only, and those
// never occur inside a UTF-8 multi-byte sequence, so such sequences are left intact.
std::string replace_all(std::string_view text, char from, char to) {
  std::string out(text);
  for (char& c : out)
    if (c == from) c = to;
  return out;
}

// The guide without its title line (every repetition of it at the very start), trimmed.
std::string_view guide_body(std::string_view guide, std::string_view title) {
  // The empty-title test keeps the loop from spinning forever, because an empty prefix always
  // matches.
  while (!title.empty() && guide.substr(0, title.size()) == title)
    guide.remove_prefix(title.size());
  return text::trim(guide);
}

// Example: 1234.5 becomes "1234.50".
std::string money(double value) { return fmt::format("{:.2f}", value); }

void output_block(Lines& out) {
  out.line("## Output (required)");
  out.line();
  out.line(
      "Reply with the **complete** plugin YAML in **exactly one** fenced code block that "
      "starts with ```yaml, so it can be copied with one click and pasted into the app's "
      "\"Paste the AI's reply\" box.");
  out.line(
      "- The whole file, from `name:` to the last line. Not a diff, not only the changed "
      "part, and no `...` placeholders.");
  out.line(
      "- Only one code block. Put any short notes (for example, what you checked) after the "
      "code block, never inside it.");
  out.line("- No passwords or statement data in the YAML.");
  out.line(
      "- If you can also write files, you may save the same YAML to the plugin path above, "
      "but still reply with the code block.");
  // The closing empty line separates this block from the "Plugin format" heading each caller
  // writes next.
  out.line();
}

void yaml_block(Lines& out, std::string_view yaml, bool update) {
  out.line();
  out.line(update ? "## Current plugin (keep what works; change what's needed)"
                  : "## Current draft (not saved yet; improve it)");
  out.line();
  out.line("```yaml");
  // trim_end keeps trailing blank lines from sitting before the closing fence.
  out.line(text::trim_end(yaml));
  out.line("```");
}

void problems_block(Lines& out, std::span<const std::string> problems) {
  if (problems.empty()) return;
  out.line();
  out.line("## Problems the app found in this YAML (fix all of them)");
  out.line();
  // Line feeds become spaces, so a problem that spans several lines stays one list item.
  for (const std::string& problem : problems) out.linef("- {}", replace_all(problem, '\n', ' '));
}

void more_line(Lines& out, size_t count, size_t listed) {
  // Example: 45 warnings with 30 listed gives "- … and 15 more".
  if (count > listed) out.linef("- … and {} more", count - listed);
}

void preview_block(Lines& out, const PreviewResults& preview) {
  out.line();
  out.linef("## Latest preview results (the app ran the plugin on `{}`)", preview.file);
  out.line();
  // This flag warns the reader that the figures may not describe the YAML shown above.
  if (!preview.matches_current) {
    out.line("_These results are from an earlier version of the YAML than the one above._");
    out.line();
  }
  out.linef(
      "- Transactions read: {}; money in: {}; money out: {}; unmatched records: {}; "
      "skipped by `skip`: {}",
      preview.transactions, money(preview.money_in), money(preview.money_out),
      preview.unmatched.size(), preview.skipped);
  out.linef("- Fields found: {}", preview.fields_found.empty()
                                      ? std::string("none")
                                      : fmt::format("{}", fmt::join(preview.fields_found, ", ")));
  out.line(
      "- Compare these totals with the statement's own totals; every transaction should be "
      "read, and only non-transaction lines should stay unmatched.");
  if (!preview.warnings.empty()) {
    out.line();
    out.line("### Warnings");
    out.line();
    for (size_t i = 0; i < preview.warnings.size() && i < kListedPreviewEntries; ++i)
      out.linef("- {}", cut(preview.warnings[i], kPreviewEntryCharacters));
    more_line(out, preview.warnings.size(), kListedPreviewEntries);
  }
  if (!preview.unmatched.empty()) {
    out.line();
    out.line("### Unmatched records (record text as the plugin saw it)");
    out.line();
    for (size_t i = 0; i < preview.unmatched.size() && i < kListedPreviewEntries; ++i) {
      const PreviewUnmatched& entry = preview.unmatched[i];
      // The page part appears only when a page is known, e.g. "- (page 2, no match) `…`".
      // Backticks in the text become single quotes so they cannot close the inline code span
      // early.
      out.linef("- ({}{}) `{}`", entry.page ? fmt::format("page {}, ", *entry.page) : "",
                entry.reason, replace_all(cut(entry.text, kPreviewEntryCharacters), '`', '\''));
    }
    more_line(out, preview.unmatched.size(), kListedPreviewEntries);
  }
}

// The byte length of the first `max` characters of a UTF-8 text, or npos when it has no more
// than `max` characters.
size_t prefix_bytes(std::string_view text, size_t max) {
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes (10xxxxxx) belong to the character already counted. Only lead bytes start
    // a new character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // The index of the lead byte that would start character max + 1 is the byte length of the
    // first max characters. Example: "héllo" with max 2 returns 3, the bytes of "hé".
    if (characters == max) return i;
    ++characters;
  }
  return std::string_view::npos;
}

void sample_block(Lines& out, std::string_view name, std::string_view sample) {
  out.line();
  out.linef("## Extracted text of `{}` (exactly what the plugin sees)", name);
  out.line();
  out.line("```text");
  // When the sample fits, end is npos, and substr(0, npos) keeps the whole text, so the "(cut
  // here)" line is skipped.
  const size_t end = prefix_bytes(sample, kSampleCharacters);
  out.line(text::trim_end(sample.substr(0, end)));
  if (end != std::string_view::npos) out.line("… (cut here)");
  out.line("```");
}

std::string row_text(const RulePromptTx& row) {
  // A balance row says "balance" whatever its sign. Otherwise a negative amount is "out" and zero
  // or positive is "in", and the sign is dropped from the figure. Example: -250.5 with
  // "UPI/GROCER" gives "out 250.50 | UPI/GROCER".
  const char* direction = row.balance_row ? "balance" : row.amount < 0 ? "out" : "in";
  return fmt::format("{} {} | {}", direction, money(std::fabs(row.amount)),
                     replace_all(cut(row.description, kDescriptionCharacters), '`', '\''));
}

}  // namespace

Result<PreviewResults> preview_results_from_json(const Json& value) {
  // Any JSON number is read as a double. A non-number is reported as an invalid type, named "f64".
  const auto number = [](const Json& v) -> Result<double> {
    if (!v.is_number()) return json::invalid_type(v, "f64");
    return v.get<double>();
  };
  const auto texts = [](const Json& v) { return json::read_list(v, &json::read_text); };
  const auto unmatched = [](const Json& v) {
    return json::read_list(v, [](const Json& item) -> Result<PreviewUnmatched> {
      json::Record record(item, "struct PreviewUnmatched");
      PreviewUnmatched entry;
      entry.page = record.optional("page", &json::read_u32);
      entry.text = record.required("text", &json::read_text);
      entry.reason = record.required("reason", &json::read_text);
      // The record's finish() result goes through ODK_TRY for each item, so a failing item returns
      // its error and the list is not built.
      ODK_TRY(record.finish());
      return entry;
    });
  };
  json::Record record(value, "struct PreviewResults");
  PreviewResults out;
  out.file = record.required("file", &json::read_text);
  out.transactions = record.required("transactions", &json::read_u64);
  out.money_in = record.required("moneyIn", number);
  out.money_out = record.required("moneyOut", number);
  out.fields_found = record.required("fieldsFound", texts);
  out.warnings = record.required("warnings", texts);
  out.unmatched = record.required("unmatched", unmatched);
  out.skipped = record.required("skipped", &json::read_u64);
  out.matches_current = record.required("matchesCurrent", &json::read_bool);
  // On an object-level failure, the error from finish() is returned instead of the struct.
  ODK_TRY(record.finish());
  return out;
}

// Example: cut("abcdef", 4) gives "abcd…", and cut("abc", 4) gives "abc" unchanged. The count is
// in characters, so a multi-byte character is never split.
std::string cut(std::string_view text, size_t max) {
  const size_t end = prefix_bytes(text, max);
  if (end == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, end)) + "…";
}

bool has_line_starting_with(std::string_view text, std::span<const std::string_view> prefixes) {
  for (;;) {
    const size_t end = text.find('\n');
    // On the last line, end is npos and substr takes the rest of the text. An empty text is one
    // empty line.
    std::string_view line = text.substr(0, end);
    for (std::string_view prefix : prefixes)
      if (line.substr(0, prefix.size()) == prefix) return true;
    if (end == std::string_view::npos) break;
    // Moving past the line feed starts the next line. The loop ends after the line that has no
    // line feed.
    text.remove_prefix(end + 1);
  }
  return false;
}

std::string build(const PromptInput& input) {
  Lines out;
  out.linef("{} a statement parser plugin for the \"Ondrake Rurarozida\" desktop app.",
            input.update ? "Update" : "Create");
  out.line();
  out.line("## Task");
  out.line();
  out.linef(
      "- Statements to support: `{}` (PDF, CSV or Excel files; the folder may have "
      "sub-folders).",
      input.statements_path);
  out.linef("- Plugin file to {}: `{}`", input.update ? "update" : "create", input.plugin_path);
  // A blank new name adds no line. Otherwise the name is given trimmed.
  if (!text::is_blank(input.new_name))
    out.linef("- Plugin name: set `name:` to exactly \"{}\".", text::trim(input.new_name));
  if (input.password_note)
    out.line(
        "- The PDFs are password-protected. The app unlocks them itself; if you can't open "
        "them, work from the extracted text sample below. Never put the password in the "
        "plugin.");
  if (!text::is_blank(input.request))
    out.linef("- {}: {}", input.update ? "What to change" : "What the plugin should do",
              text::trim(input.request));

  out.line();
  out.line("## How the app uses the plugin");
  out.line();
  out.line(
      "The app reads each statement file with this plugin: it extracts the text (PDF) or "
      "rows (CSV/Excel), applies the plugin's regexes and column names, and stores the "
      "statement fields and one row per transaction (date, description, debit, credit, "
      "signed amount, balance) in its database. The plugin must be a single YAML document "
      "that follows the format below exactly; unknown keys are rejected.");
  out.line();
  out.line("## What to do");
  out.line();
  out.line(
      "1. Study the statement text: where transactions start and end, page totals and "
      "footers, the date format, and how money in and out are shown.");
  out.line(
      "2. Write the plugin. Make `pdf.pattern` (or `table.columns`) match every transaction, "
      "and use `end`/`ignore` for totals, headers and footers.");
  out.line(
      "3. Check it against the statement's own totals where they exist (sum of money in and "
      "money out).");
  out.line(
      "4. Give the result in a form that can be copied and pasted into the app (see Output "
      "below).");
  out.line();

  output_block(out);
  out.line("## Plugin format");
  out.line();
  // The guide's own title is removed because the prompt's "## Plugin format" heading replaces it.
  out.line(guide_body(parse::plugin_format_guide(), "# ODK parser plugin format (version 1)"));

  // The optional sections follow the format guide in a fixed order: the YAML, its problems, the
  // preview, then the text sample. Each is left out when its input is absent or empty.
  if (input.yaml) yaml_block(out, *input.yaml, input.update);
  problems_block(out, input.problems);
  if (input.preview != nullptr) preview_block(out, *input.preview);
  if (input.sample) sample_block(out, input.sample->first, input.sample->second);
  return out.take();
}

std::string build_rules(const RulePromptInput& input) {
  Lines out;
  out.linef("{} a categorisation rule plugin for the \"Ondrake Rurarozida\" desktop app.",
            input.update ? "Update" : "Create");
  out.line();
  out.line("## Task");
  out.line();
  out.linef("- Plugin file to {}: `{}`", input.update ? "update" : "create", input.plugin_path);
  if (!text::is_blank(input.new_name))
    out.linef("- Plugin name: set `name:` to exactly \"{}\".", text::trim(input.new_name));
  if (!text::is_blank(input.request))
    out.linef("- {}: {}", input.update ? "What to change" : "What the rules should do",
              text::trim(input.request));
  if (!input.parsers.empty()) {
    std::string names;
    for (const std::string& parser : input.parsers)
      names += fmt::format("{}`{}`", names.empty() ? "" : ", ", parser);
    out.linef(
        "- Parser plugins that exist (for `appliesTo.parsers`; leave it out to cover all): "
        "{}",
        names);
  }

  out.line();
  out.line("## How the app uses the plugin");
  out.line();
  out.line(
      "The app stores every row read from bank statements. Parser plugins only read data; "
      "rule plugins make every classification. There are two kinds of rows: **transaction "
      "rows** (money in or out) get kind income, expense or ignore; **balance rows** (an "
      "account's balance, e.g. savings, fixed deposit, PPF) get kind asset, liability or "
      "ignore and become net worth rows. The first matching rule (in priority order) wins, "
      "and the rest stay uncategorised. The plugin must be a single YAML document that "
      "follows the format below exactly; unknown keys are rejected.");
  out.line();
  out.line("## What to do");
  out.line();
  out.line(
      "1. Decide each group's `kind`: income, expense, or ignore (for money that is neither, "
      "such as transfers between the user's own accounts or credit-card bill payments; if a "
      "case is unclear, choose and say so in your notes after the code block).");
  out.line(
      "2. Give every income and expense rule a `type` (income: active | passive; expense: "
      "essential | non-essential) and a consistently named `category` (plus `subcategory` "
      "where useful). Where the statement's text is long or cryptic (UPI ids, reference "
      "numbers), add a short `description` such as the merchant's name.");
  out.line(
      "3. Write rules that match the stable part of descriptions (merchant names), not "
      "reference numbers.");
  out.line(
      "4. Put specific rules before general ones; aim to leave as few transactions "
      "uncategorised as possible.");
  out.line(
      "5. Classify every balance row (shown as `balance` below) with `kind: asset` (money "
      "owned, e.g. savings, deposits, PPF) or `kind: liability` (money owed, e.g. credit "
      "cards, loans), matching the account in its description. Write `tags` (emergency "
      "fund, goals, accounts) only if the user asks for them.");
  out.line(
      "6. Give the result in a form that can be copied and pasted into the app (see Output "
      "below).");
  out.line();

  output_block(out);
  out.line("## Rule plugin format");
  out.line();
  out.line(guide_body(rules::rule_format_guide(), "# ODK rule plugin format (version 1)"));

  if (input.yaml) yaml_block(out, *input.yaml, input.update);
  problems_block(out, input.problems);

  // With no stored transactions the section is left out. The categorised figure is the sum of the
  // per-label counts.
  if (input.total != 0) {
    uint64_t categorised = 0;
    for (const auto& [label, count] : input.category_counts) categorised += count;
    out.line();
    out.line("## Current result");
    out.line();
    out.linef("{} of {} stored transactions are categorised by the current rules.", categorised,
              input.total);
    for (const auto& [label, count] : input.category_counts) out.linef("- {}: {}", label, count);
  }

  if (input.rows != nullptr) {
    const std::vector<RulePromptTx>& rows = *input.rows;
    size_t uncategorised = 0;
    for (const RulePromptTx& row : rows)
      if (!row.category) ++uncategorised;
    const size_t categorised = rows.size() - uncategorised;
    out.line();
    out.linef("## Uncategorised rows ({} of {}; in/out/balance, amount, description)",
              uncategorised, rows.size());
    out.line();
    // "None." stands alone when every row is categorised. The listing loop below then adds
    // nothing.
    if (uncategorised == 0) out.line("None.");
    size_t listed = 0;
    for (const RulePromptTx& row : rows) {
      // Uncategorised rows are listed in their stored order and stop at 200.
      if (listed == kListedUncategorised) break;
      if (row.category) continue;
      out.linef("- {}", row_text(row));
      ++listed;
    }
    // With more than 200 uncategorised rows the list is full, so the prompt ends here, after the
    // "more" line, with no examples.
    if (uncategorised > kListedUncategorised) {
      more_line(out, uncategorised, kListedUncategorised);
      return out.take();
    }
    if (categorised != 0 && uncategorised < kListedUncategorised) {
      // Examples fill only the room left under 200 listed rows, at most 100. Example: 150
      // uncategorised and 500 categorised gives min(500, 100, 50) = 50. With exactly 200
      // uncategorised, the test above already leaves no room.
      const size_t examples =
          std::min({categorised, kListedExamples, kListedUncategorised - uncategorised});
      out.line();
      out.line("## Examples of categorised rows (to keep the same categories)");
      out.line();
      size_t shown = 0;
      for (const RulePromptTx& row : rows) {
        if (shown == examples) break;
        if (!row.category) continue;
        out.linef("- {} → {}", row_text(row), *row.category);
        ++shown;
      }
    }
  }
  return out.take();
}

}  // namespace odk::library::prompt
