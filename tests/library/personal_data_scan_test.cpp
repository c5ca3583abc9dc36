/*
 * Checks the personal-data scanner. personal_data_findings runs the fixed table from scan_patterns
 * over a text and returns Findings, each with a line number, a label and a masked excerpt.
 * Findings are grouped by pattern order in the table, and within one pattern they follow position
 * in the text. Text already matched by an earlier pattern is not reported again by a later one.
 * iban_ok checks IBAN shape and check digits on its own, and finding_message turns one Finding
 * into the text the user sees.
 */
#include "library/personal_data_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace odk::library {
namespace {

// Flattens the findings to one line each, so a case's whole expected result is a single string and
// any difference in order or count shows in one comparison.
std::string summary(const std::vector<Finding>& findings) {
  std::string out;
  for (const Finding& f : findings)
    out += std::to_string(f.line) + " " + std::string(f.label) + " " + f.excerpt + "\n";
  return out;
}

// Excerpts keep the first two characters and add one asterisk per remaining character, capped at
// twelve; characters are counted as code points, not bytes. For example, nine digits give two
// digits and seven asterisks, and a 27-character IBAN is capped at two plus twelve. A number needs
// at least nine digits, and digits touching any letter, ASCII or not, are not matched. Carriage
// returns before newlines do not add extra lines.
TEST(PersonalDataScan, ReportsEachKindOfPersonalData) {
  struct Case {
    const char* name;
    const char* text;
    const char* findings;  // "line label excerpt" per finding
  } cases[] = {
      {"empty text", "", ""},
      {"IBAN in groups", "iban: DE89 3704 0044 0532 0130 00", "1 IBAN DE************\n"},
      {"IBAN without spaces", "GB82WEST12345698765432", "1 IBAN GB************\n"},
      {"wrong check digits leave the digit groups to later patterns", "DE88 3704 0044 0532 0130 00",
       "1 card number 37************\n"},
      {"card number with spaces", "card 4111 1111 1111 1111", "1 card number 41************\n"},
      {"card number with dashes", "4111-1111-1111-1111.", "1 card number 41************\n"},
      {"nine digits", "acct 123456789", "1 account, card or phone number 12*******\n"},
      {"eight digits", "ref 12345678", ""},
      {"digits glued to letters", "ab123456789", ""},
      {"digits glued to a non-ASCII letter",
       "\xC3\xA9"
       "123456789",
       ""},
      {"digits followed by a non-ASCII letter", "123456789\xC3\xA9", ""},
      {"digits of another script",
       "\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6\xD9\xA7\xD9\xA8"
       "\xD9\xA9",
       "1 account, card or phone number \xD9\xA1\xD9\xA2*******\n"},
      {"plus and twelve digits: the phone match overlaps", "+491701234567",
       "1 account, card or phone number 49**********\n"},
      {"phone number with separators", "call +49 170 1234 567", "1 phone number +4************\n"},
      {"later pattern further left comes after", "a.b@x.com then 123456789",
       "1 account, card or phone number 12*******\n1 email address a.*******\n"},
      {"PAN", "pan ABCPE1234F", "1 PAN (India) AB********\n"},
      {"SSN", "ssn 123-45-6789", "1 SSN (US) 12*********\n"},
      {"NI number", "ni AB 12 34 56 C", "1 NI number (UK) AB***********\n"},
      {"title and name", "Mrs Smith", "1 name Mr*******\n"},
      {"title with a dot", "Dr. Who", "1 name Dr*****\n"},
      {"salutation in capitals", "DEAR John Smith", "1 name DE************\n"},
      {"holder caption", "Account Holder: Jane Doe", "1 name Ac************\n"},
      {"a title before a lower-case word", "Mr smith", ""},
      {"long match capped at twelve asterisks", "someone.with.a.long.name@example-bank.com",
       "1 email address so************\n"},
      {"line numbers with carriage returns", "a\r\nb\r\n123456789\r\n",
       "3 account, card or phone number 12*******\n"},
      {"two findings of one pattern in a line", "123456789 and 987654321",
       "1 account, card or phone number 12*******\n1 account, card or phone number 98*******\n"},
  };
  // In the case "later pattern further left comes after", the number is listed first even though
  // the email address comes earlier in the line, which shows that pattern order comes before
  // position.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary(personal_data_findings(c.text)), c.findings);
  }
}

// Only an upper-case country code counts as an IBAN. The lower-case text may still be reported
// under some other label, so this case rules out only the IBAN label.
TEST(PersonalDataScan, LowerCaseIbanIsNoIban) {
  for (const Finding& f : personal_data_findings("de89 3704 0044 0532 0130 00"))
    EXPECT_NE(f.label, "IBAN");
}

// iban_ok accepts spaces between groups but not dashes, needs upper case, and checks the check
// digits: changing 89 to 88 makes it fail. A number cut short also fails.
TEST(PersonalDataScan, IbanCheckDigits) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"DE89 3704 0044 0532 0130 00", true},
      {"GB82WEST12345698765432", true},
      {"DE88 3704 0044 0532 0130 00", false},
      {"gb82west12345698765432", false},
      {"DE89 3704 004", false},
      {"DE89-3704-0044-0532-0130-00", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(iban_ok(c.text), c.ok);
  }
}

// first holds what one call returned, yet its data pointer equals a second call's, so every call
// shares the same storage, built once. There are ten entries: IBAN is first, so an IBAN is claimed
// before any digit pattern, and the two name patterns are last.
TEST(PersonalDataScan, TableIsBuiltOnceInItsOrder) {
  const auto first = scan_patterns();
  ASSERT_EQ(first.size(), 10u);
  EXPECT_EQ(first.data(), scan_patterns().data());
  EXPECT_EQ(first[0].label, "IBAN");
  EXPECT_EQ(first[8].label, "name");
  EXPECT_EQ(first[9].label, "name");
}

// In the expected literal, the doubled backslash is one backslash in the message itself.
TEST(PersonalDataScan, MessageNamesLineLabelAndExcerpt) {
  EXPECT_EQ(finding_message({4, "IBAN", "DE************"}),
            "Line 4: looks like personal data (IBAN: DE************). Remove it, or use a pattern "
            "like \\d+ instead.");
}

}  // namespace
}  // namespace odk::library
