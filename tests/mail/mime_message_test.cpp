/*
 * Tests read_message on raw messages built by two helpers. message joins CRLF-terminated headers,
 * a blank line and a body. with_parts wraps the given parts in a multipart/mixed body with
 * boundary "b", after a leading text part. The cases check that the date is the calendar day
 * written in the header, that encoded words in the subject are decoded, and which parts become
 * attachments, with their type, names and decoded bytes.
 */
#include "mail/mime_message.h"

#include <gtest/gtest.h>

#include "util/base64.h"

namespace odk::mail {
namespace {

// A message with the given headers (one per line, without line breaks) and body.
std::string message(const std::vector<std::string>& headers, const std::string& body) {
  std::string out;
  for (const auto& h : headers) out += h + "\r\n";
  // The extra CRLF is the empty line that ends the headers.
  return out + "\r\n" + body;
}

// A multipart/mixed message whose text part is followed by the given parts, each written as its
// headers and its (already encoded) body.
std::string with_parts(const std::vector<std::pair<std::string, std::string>>& parts) {
  // The leading text/plain part is message text, which is why it never shows up among a case's
  // expected attachments.
  std::string body = "--b\r\nContent-Type: text/plain\r\n\r\nYour statement is attached.\r\n";
  for (const auto& [headers, content] : parts)
    body += "--b\r\n" + headers + "\r\n\r\n" + content + "\r\n";
  // The closing delimiter, with its trailing dashes, ends the multipart body.
  body += "--b--\r\n";
  return message(
      {"From: bank@bank.example", "Date: Mon, 15 Jan 2024 10:00:00 +0000", "Subject: Statement",
       "MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=\"b\""},
      body);
}

// Contains the bytes 0x01, 0x02 and 0xff, so any decoding that mangles non-text bytes shows up in
// the comparison.
const std::string kPdf = "%PDF-1.4\n\x01\x02\xff binary\n%%EOF\n";

// The day is the one in the header's own zone and is not converted. 23:30 at -0500 stays on 31
// December although it is already 1 January in UTC. A leading weekday is optional, and an
// unreadable or missing Date gives no date rather than an error.
TEST(MimeMessage, ReadsTheDateAsWritten) {
  struct Case {
    const char* name;
    const char* date_header;
    std::optional<CalendarDate> date;
  } cases[] = {
      {"plain", "Date: Mon, 15 Jan 2024 10:00:00 +0000", CalendarDate{2024, 1, 15}},
      {"late in a western zone stays on its day", "Date: Tue, 31 Dec 2024 23:30:00 -0500",
       CalendarDate{2024, 12, 31}},
      {"early in an eastern zone stays on its day", "Date: Wed, 01 Jan 2025 00:15:00 +1300",
       CalendarDate{2025, 1, 1}},
      {"no weekday", "Date: 29 Feb 2024 08:00:00 +0100", CalendarDate{2024, 2, 29}},
      {"not a date", "Date: sometime soon", std::nullopt},
      {"no date header", "X-Nothing: here", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = read_message(message({"From: a@b.example", c.date_header, "Subject: S"}, "Hi\r\n"));
    ASSERT_TRUE(m.ok()) << m.error().display();
    EXPECT_EQ(m->date, c.date);
  }
}

// The space between adjacent encoded words is dropped, while the underscore in the Q-encoded word
// stands for a space; a message without a Subject gives an empty subject.
TEST(MimeMessage, DecodesTheSubject) {
  struct Case {
    const char* header;
    const char* subject;
  } cases[] = {
      {"Subject: Statement January", "Statement January"},
      {"Subject: =?UTF-8?B?S29udG9hdXN6dWc=?= =?UTF-8?Q?_J=C3=A4nner?=", "Kontoauszug Jänner"},
      {"X-No-Subject: 1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    auto m = read_message(message({"From: a@b.example", c.header}, "Hi\r\n"));
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->subject, c.subject);
  }
}

// Each expected attachment lists its type, the Content-Disposition filename (including the RFC
// 2231 percent-encoded form), the Content-Type name and the decoded bytes, in the order their
// parts appear. A part counts as an attachment when it is named, is marked as an attachment or is
// not text; inline text/html stays message text. In quoted-printable, =3D decodes to '=' and a '='
// at a line end is a soft break, so "Betrag=3D1=\r\n0" becomes "Betrag=10".
TEST(MimeMessage, ListsAttachmentsWithNamesAndDecodedBytes) {
  const std::string pdf64 = base64::encode(kPdf);
  struct Case {
    const char* name;
    std::string raw;
    std::vector<Attachment> attachments;
  } cases[] = {
      {"text only", message({"From: a@b.example", "Subject: Hi"}, "Just text.\r\n"), {}},
      {"named pdf in base64",
       with_parts({{"Content-Type: application/pdf; name=\"jan.pdf\"\r\n"
                    "Content-Disposition: attachment; filename=\"Statement Jan.pdf\"\r\n"
                    "Content-Transfer-Encoding: base64",
                    pdf64}}),
       {{"application/pdf", "Statement Jan.pdf", "jan.pdf", kPdf}}},
      {"rfc 2231 file name",
       with_parts(
           {{"Content-Type: application/pdf\r\n"
             "Content-Disposition: attachment; filename*=UTF-8''Kontoauszug%20J%C3%A4nner.pdf\r\n"
             "Content-Transfer-Encoding: base64",
             pdf64}}),
       {{"application/pdf", "Kontoauszug Jänner.pdf", std::nullopt, kPdf}}},
      {"encoded-word name",
       with_parts(
           {{"Content-Type: text/csv; name=\"=?UTF-8?Q?Ums=C3=A4tze.csv?=\"", "a;b\r\n1;2"}}),
       {{"text/csv", std::nullopt, "Umsätze.csv", "a;b\r\n1;2"}}},
      {"unnamed pdf",
       with_parts({{"Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64", pdf64}}),
       {{"application/pdf", std::nullopt, std::nullopt, kPdf}}},
      {"unnamed text marked as attachment",
       with_parts({{"Content-Type: text/plain\r\nContent-Disposition: attachment", "note"}}),
       {{"text/plain", std::nullopt, std::nullopt, "note"}}},
      {"inline html is message text", with_parts({{"Content-Type: text/html", "<p>Hi</p>"}}), {}},
      {"image and quoted-printable csv in order",
       with_parts({{"Content-Type: image/png; name=logo.png\r\nContent-Transfer-Encoding: base64",
                    base64::encode("PNG")},
                   {"Content-Type: text/csv\r\nContent-Disposition: attachment; filename=a.csv\r\n"
                    "Content-Transfer-Encoding: quoted-printable",
                    "Betrag=3D1=\r\n0"}}),
       {{"image/png", std::nullopt, "logo.png", "PNG"},
        {"text/csv", "a.csv", std::nullopt, "Betrag=10"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = read_message(c.raw);
    ASSERT_TRUE(m.ok()) << m.error().display();
    EXPECT_EQ(m->attachments, c.attachments);
  }
}

}  // namespace
}  // namespace odk::mail
