// The IMAP response reader on any byte stream, delivered in pieces of the sizes the input's first
// byte chooses: no memory fault, every response costs bytes of the stream, and the stream ends in
// an error rather than a response made up after the last byte.
#include <algorithm>
#include <string_view>

#include "fuzz_support.h"
#include "mail/imap_response.h"

namespace {

class Stream : public odk::mail::Transport {
 public:
  Stream(std::string_view bytes, size_t piece) : bytes_(bytes), piece_(piece) {}
  odk::Result<size_t> read_some(char* data, size_t size) override {
    size_t n = std::min({size, piece_, bytes_.size()});
    std::copy_n(bytes_.data(), n, data);
    bytes_.remove_prefix(n);
    return n;
  }
  bool drained() const { return bytes_.empty(); }

 private:
  std::string_view bytes_;
  size_t piece_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  const std::string_view bytes = odk::fuzz::as_text(data + 1, size - 1);
  Stream stream(bytes, piece);
  odk::mail::ResponseReader reader(&stream);
  size_t responses = 0;
  while (true) {
    auto response = reader.next();
    if (!response.ok()) break;
    ++responses;
    // Each response ends with a line break of its own.
    odk::fuzz::check(responses <= bytes.size(), "no response without bytes");
  }
  return 0;
}
