// Taking a plugin's YAML out of an AI assistant's pasted reply: the first fenced block labelled
// yaml, yml or nothing at all, else the whole reply.
#pragma once

#include <string>
#include <string_view>

namespace odk::library {

// The first ``` block whose label (after the backticks, trimmed, lower-cased) is empty, "yaml" or
// "yml": its lines joined by line feeds, ending in one line feed; a block never closed runs to
// the end of the reply. Blocks with other labels are skipped. Without such a block (or when the
// only one opens on the last line), the whole reply trimmed, plus one line feed. Fence lines may
// be indented; tilde fences are not recognised. Never fails.
std::string yaml_from_reply(std::string_view reply);

// Worker of the command `yaml_from_ai_reply`.
std::string yaml_from_ai_reply(const std::string& reply);

}  // namespace odk::library
