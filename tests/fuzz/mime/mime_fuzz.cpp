// The e-mail message reader on any bytes: no memory fault, dates are calendar dates, and content
// types come in lower case.
#include <cctype>

#include "fuzz_support.h"
#include "mail/mime_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto message = odk::mail::read_message(odk::fuzz::as_text(data, size));
  if (!message.ok()) return 0;
  if (message->date) {
    odk::fuzz::check(message->date->month >= 1 && message->date->month <= 12,
                     "a month of the year");
    odk::fuzz::check(message->date->day >= 1 && message->date->day <= 31, "a day of the month");
  }
  for (const auto& a : message->attachments)
    for (char c : a.content_type)
      odk::fuzz::check(!std::isupper(static_cast<unsigned char>(c)), "content types in lower case",
                       a.content_type);
  return 0;
}
