#include "archiving/ArchiveWorker.h"
#include "HangGuard.h"
#include "archiving/MboxSplitter.h"
#include "shell/VelloranController.h"

#include "PlatformDouble.h"
#include "TestHome.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The messages of the file in order; one too large to keep shows as "(too large)" where it lies.
std::vector<QByteArray> splitFile(const QString& path, qsizetype blockSize,
                                  qsizetype maxPieceSize = MboxReader::kMaxPieceSize)
{
    MboxReader reader(blockSize, maxPieceSize);
    std::vector<QByteArray> messages;
    if (!reader.setSourceFile(path)) return messages;
    QByteArray message;
    for (int answers = 0; answers < 1000; ++answers) {  // a splitter that never ends must fail the test
        const MboxNext next = nextMboxMessage(reader, message);
        if (next == MboxNext::End) break;
        if (next == MboxNext::TooLarge) messages.push_back("(too large)");
        if (next == MboxNext::Message) messages.push_back(message);
    }
    return messages;
}

QByteArray withLineEnds(QByteArray text, const char* lineEnd)
{
    return text.replace("\n", lineEnd);
}

const qsizetype kBlockSizes[] = {16, 17, 29, 64, qsizetype(1) << 20};

}  // namespace

// Each message starts at a line that begins with "From ", whatever the file's line ends; the separator's
// line end and "From " go, the envelope line's rest stays (message parsing drops that first line).
TEST(MboxSplitter, SplitsAtEveryFromLineWithAnyLineEnds)
{
    const QByteArray mbox =
        "From alice@example.com Mon Jan  1 10:00:00 2024\n"
        "From: alice@example.com\nSubject: one\n\nHello From here\n>From quoted\n\n"
        "From bob@example.com Tue Jan  2 11:00:00 2024\n"
        "From: bob@example.com\nSubject: two\n\nBye\n";
    const std::vector<QByteArray> want = {
        "From alice@example.com Mon Jan  1 10:00:00 2024\n"
        "From: alice@example.com\nSubject: one\n\nHello From here\n>From quoted\n",
        "bob@example.com Tue Jan  2 11:00:00 2024\nFrom: bob@example.com\nSubject: two\n\nBye\n",
    };
    TestHome home;
    for (const char* lineEnd : {"\n", "\r\n", "\r"}) {
        const QString path = home.write("mail.mbox", withLineEnds(mbox, lineEnd));
        for (qsizetype block : kBlockSizes)
            EXPECT_EQ(splitFile(path, block), want) << "line end " << int(lineEnd[0]) << int(lineEnd[1])
                                                    << " block " << block;
    }
}

TEST(MboxSplitter, EdgesOfTheFile)
{
    struct Case { const char* name; QByteArray content; std::vector<QByteArray> want; };
    const Case cases[] = {
        {"empty file", "", {}},
        {"no trailing line end", "From a\nX: 1\n\nlast line\nFrom b\nY: 2\n\nno end",
         {"From a\nX: 1\n\nlast line", "b\nY: 2\n\nno end"}},
        {"no From line at all", "A note\r\nwith two lines", {"A note\nwith two lines"}},
        {"text before the first From line", "junk\r\nFrom a\r\nX: 1\r\n", {"junk", "a\nX: 1\n"}},
        {"file of a From line only", "From ", {"From "}},
        {"ends with a bare separator", "From a\nbody\nFrom ", {"From a\nbody"}},
        {"empty pieces are passed over", "\nFrom \nFrom a\nbody\n", {"a\nbody\n"}},
        {"mixed line ends", "From a\r\nm1\nFrom b\rm2\r\nFrom c\nm3", {"From a\nm1", "b\nm2", "c\nm3"}},
        {"8-bit bytes kept", QByteArray("From a\n\xe9\xff\0z\nFrom b\n", 19), {QByteArray("From a\n\xe9\xff\0z", 11), "b\n"}},
    };
    TestHome home;
    for (const auto& c : cases) {
        const QString path = home.write("edge.mbox", c.content);
        for (qsizetype block : kBlockSizes) EXPECT_EQ(splitFile(path, block), c.want) << c.name << " block " << block;
    }
}

// A message whose end does not come within the reader's bound is reported once and passed over, whatever its
// line ends and wherever the blocks cut it; the messages before and after it come whole.
TEST(MboxSplitter, MessageLongerThanTheBoundIsReportedOnceAndPassedOver)
{
    TestHome home;
    const QByteArray mbox = "From a\nbefore\nFrom huge\n" + QByteArray(5000, 'x') + "\nFrom b\nafter\n" +
                            "From c\n" + QByteArray(950, 'y') + "\nFrom huge again\n" + QByteArray(3000, 'z');
    const std::vector<QByteArray> want = {"From a\nbefore", "(too large)", "b\nafter", "c\n" + QByteArray(950, 'y'),
                                          "(too large)"};
    for (const char* lineEnd : {"\n", "\r\n"}) {
        const QString path = home.write("long.mbox", withLineEnds(mbox, lineEnd));
        for (qsizetype block : {16, 17, 29, 64})
            EXPECT_EQ(splitFile(path, block, 1024), want) << "line end " << int(lineEnd[0]) << " block " << block;
    }
}

TEST(MboxSplitter, ManyMessagesComeOutInOrder)
{
    QByteArray mbox;
    for (int i = 0; i < 500; ++i)
        mbox += "From sender" + QByteArray::number(i) + " Mon Jan  1 10:00:00 2024\r\nSubject: " +
                QByteArray::number(i) + "\r\n\r\n" + QByteArray(i % 50, 'x') + "\r\n";
    TestHome home;
    const auto messages = splitFile(home.write("many.mbox", mbox), 4096);
    ASSERT_EQ(messages.size(), 500u);
    for (int i = 1; i < 500; ++i)
        EXPECT_EQ(messages[size_t(i)], "sender" + QByteArray::number(i) + " Mon Jan  1 10:00:00 2024\nSubject: " +
                                           QByteArray::number(i) + "\n\n" + QByteArray(i % 50, 'x') + (i == 499 ? "\n" : ""))
            << i;
}

// The file's full path is the mailbox of its messages; attachments and plist, zip and pdf files are not read.
TEST(MboxSplitter, MboxFileSetsTheMailboxToItsPathUnlessPassedOver)
{
    TestHome home;
    PlatformDouble platform;
    VelloranController controller(platform, {"velloran"});
    struct Case { QString relative; bool read; };
    const Case cases[] = {
        {"Mail/archive.mbox", true},
        {"Mail/box/Attachments/12/file", false},
        {"Mail/Info.plist", false},
        {"Mail/old.zip", false},
        {"Mail/doc.pdf", false},
    };
    for (const auto& c : cases) {
        const QString path = home.write(c.relative, "");  // no message, so message parsing is not reached
        ArchiveWorker worker(controller, RunSettings{}, RunCounters{});
        worker.splitMailbox = "before";
        worker.currentSource = path + ":::::derived name";
        worker.doMboxFile();
        EXPECT_EQ(worker.splitMailbox, c.read ? path : QString("before")) << c.relative.toStdString();
    }
}

// A file of hundreds of megabytes without a "From " line in it: memory stays within a bound below the file's
// size, and the messages around the one too large to keep are split as usual. Split in a child process whose address
// space is limited, so that growing with the file ends the child, not the test.
TEST(MboxSplitter, MessageTooLargeToKeepIsPassedOverWithinAMemoryLimit)
{
    TestHome home;
    const QString path = home.file("huge.mbox");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("From a\nSubject: before\n\nx\nFrom huge\n");
        ASSERT_TRUE(f.resize(f.size() + (qint64(640) << 20)));  // zeros that take no disk space
        ASSERT_TRUE(f.seek(f.size()));
        f.write("\nFrom b\nSubject: after\n\ny\n");
    }
    const std::vector<QByteArray> want = {"From a\nSubject: before\n\nx", "(too large)", "b\nSubject: after\n\ny\n"};

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(kHangGuardMs / 1000);
        // What the process maps already, and 640 MB more: room for the bound, not for the file.
        QFile status(QStringLiteral("/proc/self/status"));
        qint64 mappedKb = 0;
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("VmSize:")) mappedKb = line.mid(7).trimmed().split(' ').value(0).toLongLong();
        const rlim_t limit = rlim_t(mappedKb) * 1024 + (rlim_t(640) << 20);
        const rlimit bound{limit, limit};
        if (mappedKb == 0 || setrlimit(RLIMIT_AS, &bound) != 0) _exit(3);
        // Nothing may leave the child but its status: the test runner's own handling would go on in it.
        try {
            MboxReader reader;
            if (!reader.setSourceFile(path)) _exit(4);
            std::vector<QByteArray> messages;
            QByteArray message;
            for (MboxNext next; (next = nextMboxMessage(reader, message)) != MboxNext::End;) {
                if (next == MboxNext::TooLarge) messages.push_back("(too large)");
                if (next == MboxNext::Message) messages.push_back(message);
            }
            // A source without an end: memory stays as flat, and the answers keep coming, so a Cancel is seen.
            MboxReader endless;
            if (!endless.setSourceFile(QStringLiteral("/dev/zero"))) _exit(4);
            std::vector<MboxNext> answers;
            for (int i = 0; i < 3; ++i) answers.push_back(nextMboxMessage(endless, message));
            const std::vector<MboxNext> passing = {MboxNext::TooLarge, MboxNext::PassingOver, MboxNext::PassingOver};
            _exit(messages == want && answers == passing ? 0 : 1);
        } catch (...) {
            _exit(2);  // out of memory
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
