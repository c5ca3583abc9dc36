// Shared set-up of the Rules screen's command tests: rule plugins in the plugins folder and
// statements saved in the store.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/ledger_fixture.h"
#include "store/statements.h"
#include "store/store_fixture.h"
#include "support/files.h"

namespace odk::testing {

class RuleFilesFixture : public LedgerFixture {
 protected:
  std::filesystem::path plugins() const { return app_folder() / "Plugins"; }
  void put_plugin(const std::string& name, std::string_view text) {
    put_file(plugins() / name, text);
  }
  void save_statement(char hash, const std::string& file_name, const std::vector<RowSpec>& rows) {
    auto saved =
        store::save(db(), hash_of(hash), "/x/" + file_name, "bank-parser.yaml", output_of(rows));
    ASSERT_TRUE(saved.ok()) << saved.error().display();
  }
};

}  // namespace odk::testing
