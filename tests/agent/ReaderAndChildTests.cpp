// Message framing on a pipe, and child runs held to their limits with a stand-in child.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "VelvaneCore/agent/MCPCommandProcess.h"
#include "VelvaneCore/agent/MCPStdioReader.h"
#include "VelvaneCore/foundation/OCREngine.h"
#include "VelvaneCore/foundation/RedactError.h"
#include "tests/support/TestFolder.h"

using namespace velvane::core;
namespace fs = std::filesystem;

namespace {

class Pipe {
public:
    Pipe() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0); }
    ~Pipe() {
        closeWriter();
        ::close(fds_[0]);
    }
    int reader() const { return fds_[0]; }
    void write(const std::string& bytes) {
        std::thread([fd = fds_[1], bytes] {
            size_t done = 0;
            while (done < bytes.size()) {
                ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
                if (n <= 0) return;
                done += size_t(n);
            }
        }).join();
    }
    void closeWriter() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        fds_[1] = -1;
    }

private:
    int fds_[2] = {-1, -1};
};

std::string failure(MCPStdioReader& reader) {
    try {
        reader.read();
    } catch (const RedactError& error) {
        return error.description();
    }
    return "";
}

}  // namespace

TEST(MCPStdioReader, CutsMessagesAtLineFeedsOnly) {
    Pipe pipe;
    MCPStdioReader reader(pipe.reader());
    pipe.write("one\r\n\ntwo\n");
    pipe.closeWriter();
    EXPECT_EQ(reader.read(), "one\r");
    EXPECT_EQ(reader.read(), "");
    EXPECT_EQ(reader.read(), "two");
    EXPECT_EQ(reader.read(), std::nullopt);
}

TEST(MCPStdioReader, SizeLimitAndUnfinishedInput) {
    {
        Pipe pipe;
        MCPStdioReader reader(pipe.reader());
        std::thread writer([&] {
            pipe.write(std::string(65'536, 'a') + "\n" + std::string(65'537, 'b') + "\n");
        });
        EXPECT_EQ(reader.read()->size(), 65'536u);
        EXPECT_EQ(failure(reader), MCPStdioReader::tooLargeMessage);
        writer.join();
    }
    {
        Pipe pipe;
        MCPStdioReader reader(pipe.reader());
        std::thread writer([&] { pipe.write(std::string(70'000, 'c')); });
        EXPECT_EQ(failure(reader), MCPStdioReader::tooLargeMessage);
        writer.join();
    }
    {
        Pipe pipe;
        MCPStdioReader reader(pipe.reader());
        pipe.write("{\"jsonrpc\"");
        pipe.closeWriter();
        EXPECT_EQ(failure(reader), MCPStdioReader::unfinishedMessage);
    }
}

TEST(MCPStdioReader, CancellationEndsAWaitWithinAPoll) {
    Pipe pipe;
    MCPStdioReader reader(pipe.reader());
    std::stop_source stop;
    auto start = std::chrono::steady_clock::now();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.request_stop();
    });
    EXPECT_THROW(reader.read(stop.get_token()), OperationCancelled);
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

class ChildRuns : public ::testing::Test {
protected:
    ChildRuns() { ::setenv("VELVANE_DATA_DIR", folder.path().c_str(), 1); }
    ~ChildRuns() override { ::unsetenv("VELVANE_DATA_DIR"); }
    std::string run(const std::vector<std::string>& arguments, std::stop_token stop = {}) {
        return MCPCommandProcess::run(MCP_CHILD_HELPER, arguments, stop);
    }
    std::string failure(const std::vector<std::string>& arguments) {
        try {
            run(arguments);
        } catch (const RedactError& error) {
            return error.description();
        }
        return "";
    }
    std::vector<std::string> runFolders() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder.path() / "MCPWork")) names.push_back(entry.path().filename());
        return names;
    }
    velvane::testsupport::TemporaryFolder folder;
};

TEST_F(ChildRuns, OutputLimits) {
    EXPECT_EQ(run({"stdout", "1048576"}).size(), 1'048'576u);
    EXPECT_EQ(failure({"stdout", "1048577"}), MCPCommandProcess::replyTooLargeMessage);
    EXPECT_EQ(run({"stderr", "65536"}), "{}\n");
    EXPECT_EQ(failure({"stderr", "65537"}), MCPCommandProcess::diagnosticsTooLargeMessage);
    EXPECT_EQ(failure({"fail-after-reply"}), MCPCommandProcess::unfinishedMessage);
    EXPECT_TRUE(runFolders().empty());
    auto mode = fs::status(folder.path() / "MCPWork").permissions();
    EXPECT_EQ(mode & fs::perms::all, fs::perms::owner_all);
}

TEST_F(ChildRuns, CancellingClosesTheChildsInput) {
    std::stop_source stop;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.request_stop();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(run({"wait-input"}, stop.get_token()), OperationCancelled);
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_TRUE(runFolders().empty());
}
