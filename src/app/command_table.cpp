// Lookup in the command table.
#include "app/command_table.h"

#include <cstdio>
#include <cstdlib>

namespace odk::app {

namespace detail {

AppError missing_context(std::string_view command, std::string_view what) {
  std::string text = "command ";
  text.append(command).append(" needs ").append(what).append(", which the program did not provide");
  return AppError::invalid(std::move(text));
}

}  // namespace detail

const Command* CommandTable::find(std::string_view name) const {
  for (const Command& command : commands_)
    if (command.name == name) return &command;
  return nullptr;
}

void CommandTable::insert(Command row) {
  if (find(row.name) != nullptr) {
    // Two rows for one name would make dispatch depend on registration order.
    std::fprintf(stderr, "command %s registered twice\n", row.name.c_str());
    std::abort();
  }
  commands_.push_back(std::move(row));
}

}  // namespace odk::app
