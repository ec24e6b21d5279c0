// The words for what stops a run: the system's reasons as strerror gives them, and a
// clause that never outgrows its fixed buffer, however long the name it carries.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/failure_words.h"

namespace {

std::string worded(failure_cause cause, const std::string& file, int error) {
  failure_words words;
  word_failure(words, cause, file, error);
  return std::string(words.text());
}

TEST(failure_words, reasons_are_the_system_s_own) {
  for (int error : {EACCES, ENOSPC, EIO, EMFILE}) {
    failure_words words;
    word_reason(words, error);
    EXPECT_EQ(words.text(), std::string(" (") + std::strerror(error) + ")");
  }
  failure_words unknown;
  word_reason(unknown, 99999);
  EXPECT_EQ(unknown.text(), " (Unknown error 99999)");
  failure_words none;
  word_reason(none, 0);
  EXPECT_EQ(none.text(), "");
}

TEST(failure_words, a_clause_names_its_file_and_reason) {
  EXPECT_EQ(worded(failure_cause::cannot_open, "molvek.out", ENOENT), "\"molvek.out\" not found");
  EXPECT_EQ(worded(failure_cause::cannot_open, "molvek.in", EACCES),
            "\"molvek.in\" cannot be created (Permission denied)");
  EXPECT_EQ(worded(failure_cause::read_failed, "config.mb", EIO),
            "\"config.mb\" cannot be read (Input/output error)");
  EXPECT_EQ(worded(failure_cause::out_of_memory, "memory", ENOMEM), "memory ran out");
}

TEST(failure_words, a_name_too_long_for_the_buffer_is_cut_there) {
  const std::string file(2 * failure_words_capacity, 'n');
  const std::string clause = worded(failure_cause::read_failed, file, EIO);
  ASSERT_EQ(clause.size(), failure_words_capacity);
  // Built by append: g++ 12 at -O3 warns falsely (-Wrestrict) about operator+'s insert.
  std::string cut = "\"";
  cut.append(file, 0, failure_words_capacity - 1);
  EXPECT_EQ(clause, cut);
  // Once full, nothing more goes in.
  failure_words words;
  words.append(file);
  words.append("more");
  EXPECT_EQ(words.size, failure_words_capacity);
}

}  // namespace
