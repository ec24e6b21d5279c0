// The command line of molvek-netmail: each option and its default, and the command
// lines refused with what is wrong with them.
#include <gtest/gtest.h>

#include "netmail/gateway_options.h"

namespace {

// Feeds command lines to parse_options as word lists and checks both of its results: the returned
// text, empty on success and otherwise saying what is wrong, and the gateway_options it fills in
// through the reference. Each parse starts from a fresh gateway_options, so a value seen
// afterwards is either a default or came from that command line. One test reads accepted lines,
// one the two flags that end the reading, and one the refused lines together with the longest
// values still accepted.
TEST(gateway_options, the_options_and_their_defaults) {
  gateway_options options;
  ASSERT_EQ(parse_options({"--netmail", "/srv/netmail", "--address", "2:250/1.0@fidonet", "--address",
                           "3:633/1"},
                          options),
            "");
  EXPECT_EQ(options.netmail, "/srv/netmail");
  ASSERT_EQ(options.addresses.size(), 2u);
  // A repeated --address adds to the list in the order given, and an address written without a
  // point or domain is formatted without them.
  EXPECT_EQ(format_address(options.addresses[1]), "3:633/1");
  EXPECT_EQ(options.name, "MOLVEK");
  EXPECT_EQ(options.bbs, "2:250/1.0@fidonet") << "the first address as written";
  EXPECT_EQ(options.molvek, "") << "the molvek beside this program";
  EXPECT_EQ(options.tosser_lock, "") << "no tosser's lock";
  EXPECT_EQ(options.limits.max_replies, 10u);
  EXPECT_EQ(options.limits.max_bytes, 0u) << "no limit of bytes";
  EXPECT_EQ(chrs_value(options.charset), "CP437 2");

  gateway_options given;
  // --netmail comes last here, so a required option can only be found missing once all the words
  // are read.
  ASSERT_EQ(parse_options({"--name", "File Lister", "--bbs", "Hub BBS", "--molvek", "/x/molvek",
                           "--address", "2:250/1", "--netmail", "area"},
                          given),
            "");
  EXPECT_EQ(given.name, "File Lister");
  EXPECT_EQ(given.bbs, "Hub BBS");
  EXPECT_EQ(given.molvek, "/x/molvek");
  EXPECT_EQ(chrs_value(given.charset), "CP437 2");

  gateway_options latin;
  ASSERT_EQ(parse_options({"--netmail", "area", "--address", "2:250/1", "--charset", "latin-1 2"},
                          latin),
            "");
  // The value was given as "latin-1 2": what is kept is the known set it names, not the text as
  // typed.
  EXPECT_EQ(chrs_value(latin.charset), "LATIN-1 2");
  EXPECT_FALSE(given.dry_run || given.keep_replies || given.help || given.version);

  gateway_options dry;
  // --dry-run takes no value. If it swallowed the next word, --address would be lost and the line
  // refused.
  ASSERT_EQ(parse_options({"--netmail", "area", "--dry-run", "--address", "2:250/1"}, dry), "");
  EXPECT_TRUE(dry.dry_run);
  EXPECT_FALSE(dry.keep_replies) << "replies are Kill/Sent unless kept";
  gateway_options kept;
  ASSERT_EQ(parse_options({"--keep-replies", "--netmail", "area", "--address", "2:250/1"}, kept), "");
  EXPECT_TRUE(kept.keep_replies);
  EXPECT_FALSE(kept.dry_run);
}

// --help and --version need nothing else, and stop the reading there.
TEST(gateway_options, help_and_version_alone_or_among_others) {
  for (const char* flag : {"--help", "--version"}) {
    // The second list has an empty --name before the flag and a node number out of range after it.
    // Either is refused in an ordinary command line, so neither may be reported once the flag is
    // met.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{flag},
          std::vector<std::string>{"--name", "", flag, "--address", "2:250/99999"}}) {
      gateway_options options;
      EXPECT_EQ(parse_options(words, options), "") << flag;
      // The std::string makes this compare the text; two const char pointers would be compared by
      // address.
      EXPECT_EQ(options.help, flag == std::string("--help"));
      EXPECT_EQ(options.version, flag == std::string("--version"));
    }
  }
}

TEST(gateway_options, command_lines_that_are_refused) {
  struct refused_case {
    std::vector<std::string> words;
    const char* says;  // a part of what is wrong
  };
  const std::vector<std::string> base{"--netmail", "area", "--address", "2:250/1"};
  // Adds words to a copy of a command line that is complete and valid, so that only the added
  // words can be the reason for a refusal.
  auto plus = [&](std::vector<std::string> more) {
    std::vector<std::string> words = base;
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  const refused_case cases[] = {
      {{}, "--netmail"},
      {{"--netmail", "area"}, "--address"},
      {{"--address", "2:250/1"}, "--netmail"},
      {plus({"--address", "2:250/70000"}), "not an address"},
      {plus({"--address"}), "needs a value"},
      {plus({"--hlep"}), "unknown option"},
      {plus({"-n", "x"}), "unknown option"},
      {plus({"--name", ""}), "--name"},
      {plus({"--name", std::string(36, 'N')}), "--name"},
      {plus({"--name", "MOL@VEK"}), "--name"},
      {plus({"--name", "A/EX"}), "--name"},
      {plus({"--bbs", ""}), "--bbs"},
      {plus({"--bbs", std::string(79, 'B')}), "--bbs"},
      {plus({"--bbs", "HUB\r\n/EX"}), "--bbs"},
      {plus({"--charset", "KLINGON 2"}), "not a character set known here"},
      {plus({"--charset"}), "needs a value"},
      {plus({"--tosser-lock", ""}), "--tosser-lock needs a file name"},
      {plus({"--max-replies", "0"}), "--max-replies must be a number from 1"},
      {plus({"--max-bytes", "1k"}), "--max-bytes must be a number from 1"},
      {plus({"--max-bytes"}), "needs a value"},
  };
  for (const refused_case& c : cases) {
    gateway_options options;
    std::string wrong = parse_options(c.words, options);
    // An accepted line fails here too, as its empty result contains none of the expected texts.
    EXPECT_NE(wrong.find(c.says), std::string::npos)
        << testing::PrintToString(c.words) << " gave: " << wrong;
  }
  gateway_options limited;
  ASSERT_EQ(parse_options(plus({"--tosser-lock", "/etc/crashmail/crashmail.prefs.busy",
                                "--max-replies", "3", "--max-bytes", "500000"}),
                          limited),
            "");
  EXPECT_EQ(limited.tosser_lock, "/etc/crashmail/crashmail.prefs.busy");
  EXPECT_EQ(limited.limits.max_replies, 3u);
  EXPECT_EQ(limited.limits.max_bytes, 500000u);
  gateway_options longest;
  // These are the longest values accepted: 35 characters for --name and 78 for --bbs, where 36 and
  // 79 are refused above.
  EXPECT_EQ(
      parse_options(plus({"--name", std::string(35, 'N'), "--bbs", std::string(78, 'B')}), longest),
      "");
}

}  // namespace
