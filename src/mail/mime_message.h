// Reading one downloaded e-mail message with GMime: the calendar date of its Date header, its
// subject, and its attachments in order with their names and decoded bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace odk::mail {

struct CalendarDate {
  int year = 0;
  unsigned month = 0;  // 1–12
  unsigned day = 0;    // 1–31
  bool operator==(const CalendarDate&) const = default;
};

struct Attachment {
  std::string content_type;  // "type/subtype" in lower case, e.g. "application/pdf"
  // The decoded "filename" parameter of Content-Disposition (RFC 2231 and encoded words
  // understood) and the "name" parameter of Content-Type; none when absent.
  std::optional<std::string> disposition_filename;
  std::optional<std::string> type_name;
  std::string bytes;  // the content with its transfer encoding undone
  bool operator==(const Attachment&) const = default;
};

struct MailMessage {
  // The date as written in the Date header, in the header's own time zone; none without a header
  // or with a date that is not a valid calendar date.
  std::optional<CalendarDate> date;
  std::string subject;  // decoded; empty without a Subject header
  // Every leaf part that is not part of the message text: parts marked as attachments, parts with
  // a file name, and parts of a type other than text (an unnamed PDF, an image). Text parts without
  // a name that are not marked as attachments are the message text and are left out.
  std::vector<Attachment> attachments;
};

// Parses a complete raw message (RFC 5322 with MIME). An Invalid error when GMime finds no message
// in the bytes. Safe to call from several threads at once.
Result<MailMessage> read_message(std::string_view raw);

}  // namespace odk::mail
