#include "archiving/ArchiveWorker.h"
#include "archiving/MboxSplitter.h"
#include "shell/VelloranController.h"

#include "PlatformDouble.h"
#include "TestHome.h"

#include <gtest/gtest.h>

namespace {

std::vector<QByteArray> splitFile(const QString& path, qsizetype blockSize)
{
    MboxReader reader(blockSize);
    std::vector<QByteArray> messages;
    if (!reader.setSourceFile(path)) return messages;
    QByteArray message;
    while (nextMboxMessage(reader, message)) {
        messages.push_back(message);
        if (messages.size() > 1000) break;  // a splitter that never ends must fail the test, not hang it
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
