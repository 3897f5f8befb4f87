// The offline store when the system refuses to flush: this binary puts its
// own fsync in front of the C library's, so that a test can make the flush of
// a file or of a directory fail. It is kept apart from the other native tests,
// which must see the real one.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "fakes.h"
#include "json.h"
#include "offline_store.h"

namespace {

bool fail_directory_flush = false;
bool fail_file_flush = false;

}  // namespace

extern "C" int fsync(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) == 0) {
    const bool directory = S_ISDIR(info.st_mode);
    if ((directory && fail_directory_flush) || (!directory && fail_file_flush)) {
      errno = directory ? EINVAL : EIO;
      return -1;
    }
  }
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}

namespace corvalen {
namespace {

class Flush : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(*t.shell.dir);
    t.app.state = std::make_unique<NativeState>();
    t.app.state->preferences_path = *t.shell.dir / "connection.json";
  }
  void TearDown() override { fail_directory_flush = fail_file_flush = false; }

  Outcome<std::string> write(std::uint64_t revision, const char* data) {
    return offline_write(t.app, true, revision, *json::parse(data), true);
  }
  std::string read() { return *offline_read(t.app, true); }

  testing::TestApp t;
};

// The new envelope is in place once its last rename is done: a directory that
// cannot be flushed (EINVAL on some file systems) must not turn that into a
// failure, or the engine would write the same change again on top of it.
TEST_F(Flush, AFailedDirectoryFlushAfterTheRenamesStillAnswersTheNewEnvelope) {
  fail_directory_flush = true;
  auto first = write(0, R"({"entries":[1]})");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, R"({"revision":1,"data":{"entries":[1]}})");
  EXPECT_EQ(t.shell.take_events(), (std::vector<testing::Event>{{"local-change", "null"}}));
  auto second = write(1, R"({"entries":[1,2]})");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(read(), R"({"revision":2,"data":{"entries":[1,2]}})");
}

// Before any name changes, a failure still leaves the previous envelope as
// the store's content, and says so.
TEST_F(Flush, AFailedFileFlushKeepsThePreviousEnvelope) {
  ASSERT_TRUE(write(0, R"({"entries":[1]})"));
  (void)t.shell.take_events();
  fail_file_flush = true;
  auto refused = write(1, R"({"entries":[1,2]})");
  EXPECT_FALSE(refused);
  fail_file_flush = false;
  EXPECT_TRUE(t.shell.take_events().empty());
  EXPECT_EQ(read(), R"({"revision":1,"data":{"entries":[1]}})");
}

}  // namespace
}  // namespace corvalen
