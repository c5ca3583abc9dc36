// The MIME reading of downloaded messages, over GMime.
#include "mail/mime_message.h"

#include <gmime/gmime.h>

#include <mutex>

namespace odk::mail {

namespace {

// g_mime_init runs once per process; concurrent first calls to read_message wait here until it has
// finished.
void init_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// ASCII-only, independent of the locale: bytes outside A–Z pass unchanged.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::optional<std::string> text_or_none(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

std::string decoded_content(GMimePart* part) {
  GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
  if (wrapper == nullptr) return {};
  // Writing through the data wrapper undoes the transfer encoding into a memory stream. The byte
  // array belongs to that stream, so it is copied before the stream is released.
  GMimeStream* stream = g_mime_stream_mem_new();
  g_mime_data_wrapper_write_to_stream(wrapper, stream);
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  std::string out(reinterpret_cast<const char*>(bytes->data), bytes->len);
  g_object_unref(stream);
  return out;
}

void collect_part(GMimeObject*, GMimeObject* object, gpointer data) {
  // Called by g_mime_message_foreach for every part; multiparts and embedded messages are skipped,
  // only leaf parts are considered.
  if (!GMIME_IS_PART(object)) return;
  auto* attachments = static_cast<std::vector<Attachment>*>(data);
  GMimePart* part = GMIME_PART(object);
  GMimeContentType* type = g_mime_object_get_content_type(object);
  Attachment attachment;
  if (type != nullptr) {
    char* mime_type = g_mime_content_type_get_mime_type(type);
    attachment.content_type = lower(mime_type != nullptr ? mime_type : "");
    g_free(mime_type);
  }
  attachment.disposition_filename =
      text_or_none(g_mime_object_get_content_disposition_parameter(object, "filename"));
  attachment.type_name = text_or_none(g_mime_object_get_content_type_parameter(object, "name"));
  // A part without a content type counts as text. Example: an unnamed text/plain part not marked
  // as an attachment is skipped, while an unnamed application/pdf part is kept.
  bool text = attachment.content_type.empty() || attachment.content_type.rfind("text/", 0) == 0;
  if (!g_mime_part_is_attachment(part) && !attachment.disposition_filename &&
      !attachment.type_name && text)
    return;
  attachment.bytes = decoded_content(part);
  attachments->push_back(std::move(attachment));
}

}  // namespace

Result<MailMessage> read_message(std::string_view raw) {
  init_gmime();
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  // The parser holds its own reference to the stream, so only ours is dropped here.
  g_object_unref(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  // A null message means GMime could build no message from the bytes.
  if (message == nullptr) return AppError::invalid("not a mail message");

  MailMessage out;
  if (GDateTime* date = g_mime_message_get_date(message)) {
    out.date =
        CalendarDate{g_date_time_get_year(date), static_cast<unsigned>(g_date_time_get_month(date)),
                     static_cast<unsigned>(g_date_time_get_day_of_month(date))};
  }
  if (const char* subject = g_mime_message_get_subject(message)) out.subject = subject;
  g_mime_message_foreach(message, collect_part, &out.attachments);
  g_object_unref(message);
  return out;
}

}  // namespace odk::mail
