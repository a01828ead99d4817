// The least a whole process can do to change a document: start, read the file into fresh memory
// of its own, and write the same bytes to a new file flushed to the device and renamed over
// `target`. The store benchmark measures it beside each `vantory mcp` run, since floors taken
// inside the long-running benchmark reuse memory it touched long ago and pay no start.
//   bench_process_floor <file> <target>
#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int fail(const char* what) {
  std::perror(what);
  return 1;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_process_floor <file> <target>\n");
    return 2;
  }
  int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (in < 0 || ::fstat(in, &info) != 0)
    return fail("open");
  const auto size = static_cast<std::size_t>(info.st_size);
  // Not cleared first, as the store's own reader does not clear it.
  std::unique_ptr<char[]> bytes(new char[size]);
  for (std::size_t done = 0; done < size;) {
    ssize_t got = ::read(in, bytes.get() + done, size - done);
    if (got <= 0)
      return fail("read");
    done += static_cast<std::size_t>(got);
  }
  ::close(in);
  const std::string temporary = std::string(argv[2]) + ".floor.tmp";
  int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0)
    return fail("create");
  for (std::size_t done = 0; done < size;) {
    ssize_t written = ::write(out, bytes.get() + done, size - done);
    if (written <= 0)
      return fail("write");
    done += static_cast<std::size_t>(written);
  }
  if (::fsync(out) != 0 || ::close(out) != 0)
    return fail("fsync");
  if (::rename(temporary.c_str(), argv[2]) != 0)
    return fail("rename");
  return 0;
}
