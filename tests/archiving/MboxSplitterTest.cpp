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

using NextMessage = MboxNext (*)(MboxReader&, QByteArray&, MboxPlace*);

// The messages of the file in order; one too large to keep shows as "(too large)" where it lies. `places`, when
// given, gets where each starts.
std::vector<QByteArray> splitFile(const QString& path, qsizetype blockSize,
                                  qsizetype maxPieceSize = MboxReader::kMaxPieceSize,
                                  NextMessage nextMessage = nextMboxMessage, std::vector<MboxPlace>* places = nullptr)
{
    MboxReader reader(blockSize, maxPieceSize);
    std::vector<QByteArray> messages;
    if (!reader.setSourceFile(path)) return messages;
    QByteArray message;
    for (int answers = 0; answers < 1000; ++answers) {  // a splitter that never ends must fail the test
        MboxPlace place;
        const MboxNext next = nextMessage(reader, message, &place);
        if (next == MboxNext::End) break;
        if (next == MboxNext::TooLarge) messages.push_back("(too large)");
        if (next == MboxNext::Message) messages.push_back(message);
        if (places && next != MboxNext::PassingOver) places->push_back(place);
    }
    return messages;
}

QByteArray withLineEnds(QByteArray text, const char* lineEnd)
{
    return text.replace("\n", lineEnd);
}

const qsizetype kBlockSizes[] = {16, 17, 29, 64, qsizetype(1) << 20};

const QByteArray kA = "From a@example.org Mon Jan  1 10:00:00 2024";
const QByteArray kB = "From b@example.org Tue Jan  2 11:00:00 2024";
const QByteArray kC = "From c@example.org Wed Jan  3 12:00:00 2024";

// A message as the splitter answers it, and whether an empty line comes before it; it starts where its first
// line first occurs in the file.
struct Placed {
    QByteArray text;
    bool afterEmptyLine;
};

// Each file, written with each line end and read with each block size, splits into the messages wanted, each
// where it is in the file.
void expectPlaced(const char* name, const QByteArray& content, const std::vector<Placed>& want, NextMessage next)
{
    TestHome home;
    for (const char* lineEnd : {"\n", "\r\n", "\r"}) {
        const QByteArray file = withLineEnds(content, lineEnd);
        const QString path = home.write("placed", file);
        for (qsizetype block : kBlockSizes) {
            std::vector<MboxPlace> places;
            const std::vector<QByteArray> got = splitFile(path, block, MboxReader::kMaxPieceSize, next, &places);
            const std::string trace = std::string(name) + " line end " + std::to_string(int(lineEnd[0])) +
                                      std::to_string(int(lineEnd[1])) + " block " + std::to_string(block);
            ASSERT_EQ(got.size(), want.size()) << trace;
            ASSERT_EQ(places.size(), want.size()) << trace;
            for (size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(got[i].toStdString(), want[i].text.toStdString()) << trace << " message " << i;
                const QByteArray firstLine = withLineEnds(want[i].text.left(want[i].text.indexOf('\n')), lineEnd);
                EXPECT_EQ(places[i].start, std::max<qsizetype>(0, file.indexOf(firstLine))) << trace << " message " << i;
                EXPECT_EQ(places[i].afterEmptyLine, want[i].afterEmptyLine) << trace << " message " << i;
            }
        }
    }
}

}  // namespace

// Each message starts at an envelope line after an empty line, whatever the file's line ends; the line end
// before it goes, the envelope line stays (message parsing drops it).
TEST(MboxSplitter, SplitsAtEveryEnvelopeLineWithAnyLineEnds)
{
    const QByteArray mbox =
        "From alice@example.com Mon Jan  1 10:00:00 2024\n"
        "From: alice@example.com\nSubject: one\n\nHello From here\n>From quoted\n\n"
        "From bob@example.com Tue Jan  2 11:00:00 2024\n"
        "From: bob@example.com\nSubject: two\n\nBye\n";
    const std::vector<QByteArray> want = {
        "From alice@example.com Mon Jan  1 10:00:00 2024\n"
        "From: alice@example.com\nSubject: one\n\nHello From here\n>From quoted\n",
        "From bob@example.com Tue Jan  2 11:00:00 2024\nFrom: bob@example.com\nSubject: two\n\nBye\n",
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
        {"no trailing line end", kA + "\nX: 1\n\nlast line\n\n" + kB + "\nY: 2\n\nno end",
         {kA + "\nX: 1\n\nlast line\n", kB + "\nY: 2\n\nno end"}},
        {"no From line at all", "A note\r\nwith two lines", {"A note\nwith two lines"}},
        {"text before the first envelope line", "junk\r\n\r\n" + kA + "\r\nX: 1\r\n", {"junk\n", kA + "\nX: 1\n"}},
        {"file of an envelope line only", kA, {kA}},
        // An envelope line starts a message only with a header field after it.
        {"ends with an envelope line", kA + "\nX: 1\n\nbody\n\n" + kB, {kA + "\nX: 1\n\nbody\n\n" + kB}},
        {"envelope line before a text", kA + "\nX: 1\n\nbody\n\n" + kB + "\nHello.\n",
         {kA + "\nX: 1\n\nbody\n\n" + kB + "\nHello.\n"}},
        {"ends with a bare From", kA + "\nX: 1\n\nbody\n\nFrom ", {kA + "\nX: 1\n\nbody\n\nFrom "}},
        {"an empty piece is passed over", "\n" + kA + "\nX: 1\n\nbody\n", {kA + "\nX: 1\n\nbody\n"}},
        {"mixed line ends", kA + "\r\nX: 1\r\n\r\n" + kB + "\rY: 2\r\r" + kC + "\nZ: 3",
         {kA + "\nX: 1\n", kB + "\nY: 2\n", kC + "\nZ: 3"}},
        // Without an empty line before it too; the line end before it is then the message's own.
        {"no empty line before", kA + "\nX: 1\n\nm1\n" + kB + "\nY: 2\n", {kA + "\nX: 1\n\nm1\n", kB + "\nY: 2\n"}},
        {"empty lines before the first", "\n\r\n\n" + kA + "\nX: 1\n", {kA + "\nX: 1\n"}},
        {"8-bit bytes kept", kA + QByteArray("\nX: 1\n\n\xe9\xff\0z\n\n", 13) + kB + "\nY: 2\n",
         {kA + QByteArray("\nX: 1\n\n\xe9\xff\0z\n", 12), kB + "\nY: 2\n"}},
    };
    TestHome home;
    for (const auto& c : cases) {
        const QString path = home.write("edge.mbox", c.content);
        for (qsizetype block : kBlockSizes) {
            const auto got = splitFile(path, block);
            ASSERT_EQ(got.size(), c.want.size()) << c.name << " block " << block;
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].toStdString(), c.want[i].toStdString()) << c.name << " block " << block;
            }
        }
    }
}

// A message starts only at an envelope line: a body line that starts with "From " stays in its message, whole.
TEST(MboxSplitter, AFromLineInABodyStaysInItsMessage)
{
    const QByteArray first = "From: a@example.org\nSubject: directions\n\nFrom the station, walk north two blocks.\n"
                             "From my point of view, Mon Jan  1 is early.\nFrom\n";
    const QByteArray second = "From: b@example.org\nSubject: two\n\nFrom here on.\n";
    TestHome home;
    for (const char* lineEnd : {"\n", "\r\n", "\r"}) {
        const QString path = home.write("body.mbox", withLineEnds(kA + "\n" + first + "\n" + kB + "\n" + second, lineEnd));
        for (qsizetype block : kBlockSizes)
            EXPECT_EQ(splitFile(path, block), std::vector<QByteArray>({kA + "\n" + first, kB + "\n" + second}))
                << "line end " << int(lineEnd[0]) << " block " << block;
    }
}

// Some programs, and scripts that join files, put no empty line before an envelope line: a message starts there
// all the same, and says so; its last line keeps its line end.
TEST(MboxSplitter, AMessageStartsAtAnEnvelopeLineWithOrWithoutAnEmptyLineBefore)
{
    const QByteArray dashA = "From - Mon Jan  1 10:00:00 2024";
    const QByteArray dashB = "From - Tue Jan  2 10:00:00 2024";
    const QByteArray unknownA = "From ???@??? Mon Jan  1 10:00:00 2024";
    const QByteArray unknownB = "From ???@??? Tue Jan  2 10:00:00 2024";
    const QByteArray uucp = "From uucp Tue Jan  2 11:00:00 2024 remote from hosta\n"
                            ">From bob Tue Jan  2 09:00:00 2024 remote from hostb";
    struct Case {
        const char* name;
        QByteArray content;
        std::vector<Placed> want;
    };
    const Case cases[] = {
        {"joined", kA + "\nX: 1\n\nm1\n" + kB + "\nY: 2\n\nm2\n" + kC + "\nZ: 3\n",
         {{kA + "\nX: 1\n\nm1\n", true}, {kB + "\nY: 2\n\nm2\n", false}, {kC + "\nZ: 3\n", false}}},
        {"From -", dashA + "\nX: 1\n\nm1\n" + dashB + "\nY: 2\n",
         {{dashA + "\nX: 1\n\nm1\n", true}, {dashB + "\nY: 2\n", false}}},
        {"From ???@???", unknownA + "\nX: 1\n\nm1\n" + unknownB + "\nY: 2\n",
         {{unknownA + "\nX: 1\n\nm1\n", true}, {unknownB + "\nY: 2\n", false}}},
        {"some with, some without", kA + "\nX: 1\n\nm1\n\n" + kB + "\nY: 2\n\nm2\n" + kC + "\nZ: 3\n",
         {{kA + "\nX: 1\n\nm1\n", true}, {kB + "\nY: 2\n\nm2\n", true}, {kC + "\nZ: 3\n", false}}},
        {"UUCP", kA + "\nX: 1\n\nm1\n\n" + uucp + "\nY: 2\n\nm2\n",
         {{kA + "\nX: 1\n\nm1\n", true}, {uucp + "\nY: 2\n\nm2\n", true}}},
        {"UUCP joined", kA + "\nX: 1\n\nm1\n" + uucp + "\nY: 2\n",
         {{kA + "\nX: 1\n\nm1\n", true}, {uucp + "\nY: 2\n", false}}},
        {"empty lines first", "\n\n" + kA + "\nX: 1\n", {{kA + "\nX: 1\n", true}}},
        {"text first", "junk\n" + kA + "\nX: 1\n", {{"junk\n", true}, {kA + "\nX: 1\n", false}}},
    };
    for (const Case& c : cases) expectPlaced(c.name, c.content, c.want, nextMboxMessage);
}

// An MMDF file holds each message between two lines of four Ctrl-A bytes, with an envelope line after the first
// one or not; a "From " line splits nothing there.
TEST(MboxSplitter, MmdfMessagesLieBetweenSeparatorLines)
{
    const QByteArray sep = "\x01\x01\x01\x01";
    const QByteArray daemonA = "From MAILER-DAEMON Mon Jan  1 10:00:00 2024";
    const QByteArray daemonB = "From MAILER-DAEMON Tue Jan  2 10:00:00 2024";
    struct Case {
        const char* name;
        QByteArray content;
        std::vector<Placed> want;
    };
    const Case cases[] = {
        {"envelope lines, an empty line before each closing separator",
         sep + "\n" + daemonA + "\nX: 1\n\nFrom the station\n" + kB + "\nY: 2\n\nbody\n\n" + sep + "\n" + sep + "\n" +
             daemonB + "\nZ: 3\n\nm2\n\n" + sep + "\n",
         {{daemonA + "\nX: 1\n\nFrom the station\n" + kB + "\nY: 2\n\nbody\n", true}, {daemonB + "\nZ: 3\n\nm2\n", true}}},
        {"no envelope lines, no empty lines",
         sep + "\nX: 1\n\nm1\n" + sep + "\n" + sep + "\nY: 2\n\nm2\n" + sep + "\n",
         {{"X: 1\n\nm1\n", true}, {"Y: 2\n\nm2\n", true}}},
        {"no closing separators, empty lines between", sep + "\nX: 1\n\nm1\n" + sep + "\n\n\n" + sep + "\nY: 2\n",
         {{"X: 1\n\nm1\n", true}, {"Y: 2\n", true}}},
        {"more on the line is no separator", sep + "\nX: 1\n\n" + sep + " not\n\x01\x01\x01\nm1\n" + sep + "\n",
         {{"X: 1\n\n" + sep + " not\n\x01\x01\x01\nm1\n", true}}},
        {"separators only", sep + "\n" + sep + "\n", {}},
    };
    for (const Case& c : cases) expectPlaced(c.name, c.content, c.want, nextMmdfMessage);

    // A message too long to hold is passed over there too.
    TestHome home;
    const QString path = home.write("long.mmdf", sep + "\nX: 1\n\nbefore\n" + sep + "\n" + sep + "\nX: 2\n" +
                                                     QByteArray(5000, 'x') + "\n" + sep + "\n" + sep + "\nX: 3\n" + sep + "\n");
    for (qsizetype block : {16, 17, 64})
        EXPECT_EQ(splitFile(path, block, 1024, nextMmdfMessage),
                  std::vector<QByteArray>({"X: 1\n\nbefore\n", "(too large)", "X: 3\n"}))
            << "block " << block;
}

// An envelope line: "From ", a sender (several words in some files), then a date as mbox writers put it, with
// nothing after it but a zone, and, in UUCP mail, where it came from.
TEST(MboxSplitter, AnEnvelopeLineNamesASenderAndADate)
{
    struct Case { const char* line; bool envelope; };
    const Case cases[] = {
        {"From alice@example.com Mon Jan  1 10:00:00 2024", true},
        {"From MAILER-DAEMON Fri Jul  8 12:08:34 2011", true},
        {"From - Sat Jan  3 01:05:34 1996", true},
        {"From 1780000000000000000@xxx Mon Jul 01 10:00:00 +0000 2024", true},
        {"From bob@example.com Fri Jan  5 09:00:00 2024 +0100", true},
        {"From bob@example.com Fri Jan  5 09:00:00 PST 2024", true},
        {"From bob@example.com Tue Jan 2 11:00 2024", true},
        {"From bob@example.com tue jan 2 11:00:00 24", true},
        {"From bob@example.com Mon, 1 Jan 2024 10:00:00 +0000", true},
        {"From \"John Doe\"@example.com Mon Jan  1 10:00:00 2024", true},
        {"From 1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f9a0b Mon Sep 17 00:00:00 2001", true},
        {"From <a@example.com> (work)  Tue Dec 31 23:59:59 2024", true},
        {"From uucp Mon Jan  1 10:00:00 2024 remote from host", true},
        {"From uucp Mon Jan  1 10:00:00 2024 +0100 remote from host", true},
        {"From ???@??? Mon Jan  1 10:00:00 2024", true},
        {"From uucp Mon Jan  1 10:00:00 2024 remote from", false},
        {"From uucp Mon Jan  1 10:00:00 2024 remote from a b", false},
        {"From uucp Mon Jan  1 10:00:00 2024 sent from host", false},
        {"From  Mon Jan  1 10:00:00 2024", false},
        {"From Mon Jul  1 10:00:00 UTC 2024", false},
        {"From Mon Jul  1 10:00:00 UTC 2024 until Tue Jul  2 08:00:00 UTC 2024 the backup job failed.", false},
        {"From Mon Jul  1 10:00:00 UTC 2024 until Tue Jul  2 08:00:00 UTC 2024 it failed", false},
        {"From bob@example.com Fri Jan  5 09:00:00 2024 +0100 extra", false},
        {"From alice@example.com Mon Jan  1 10:00:00 2024\r", true},
        {"From the station, walk north two blocks.", false},
        {"From my point of view, Mon Jan  1 10:00 is early", false},
        {"From ", false},
        {"From a", false},
        {"From alice@example.com", false},
        {"From: alice@example.com Mon Jan  1 10:00:00 2024", false},
        {">From alice@example.com Mon Jan  1 10:00:00 2024", false},
        {"from alice@example.com Mon Jan  1 10:00:00 2024", false},
        {"From alice@example.com Mon Jan 32 10:00:00 2024", false},
        {"From alice@example.com Mon Foo  1 10:00:00 2024", false},
        {"From alice@example.com Mon Jan  1 25:00:00 2024", false},
        {"From alice@example.com Mon Jan  1 10:00:00", false},
        {"From alice@example.com Mon Jan  1 10:00:00 2024x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isEnvelopeLine(c.line), c.envelope) << c.line;

    // A message starts at one only when a header field follows it.
    const char* const line = "From alice@example.com Mon Jan  1 10:00:00 2024";
    EXPECT_TRUE(isEnvelopeStart(line, "Return-Path: <alice@example.com>"));
    EXPECT_TRUE(isEnvelopeStart(line, "X-Mozilla-Status: 0001"));
    EXPECT_FALSE(isEnvelopeStart(line, "Dear diary,"));
    EXPECT_FALSE(isEnvelopeStart(line, ""));
    EXPECT_FALSE(isEnvelopeStart(line, " continued: no"));
    EXPECT_FALSE(isEnvelopeStart("From the station, walk north.", "Subject: x"));
    // Old UUCP mail puts the sender's own envelope line, quoted, after the one of the last hop.
    EXPECT_TRUE(isEnvelopeStart(line, ">From bob Mon Jan  1 09:00:00 2024 remote from hostb"));
    EXPECT_TRUE(isEnvelopeStart(line, ">From bob Mon Jan  1 09:00:00 2024"));
    EXPECT_FALSE(isEnvelopeStart(line, ">From the station, walk north."));
    EXPECT_FALSE(isEnvelopeStart(line, ">>From bob Mon Jan  1 09:00:00 2024"));
}

// Lines of a body that look like envelope lines, as people's mail holds them: each stays in its message.
// A Content-Length is honoured when it ends right at an envelope line or at the end of the file.
TEST(MboxSplitter, LookAlikesInABodyStayInTheirMessage)
{
    const QByteArray next = "\n" + kB + "\nFrom: b@example.org\nSubject: next\n\nx\n";
    const QByteArray patch = "From 1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f9a0b Mon Sep 17 00:00:00 2001\n"
                             "From: Dev <dev@example.org>\nDate: Mon, 1 Jul 2024 10:00:00 +0000\n"
                             "Subject: [PATCH] Fix the build\n\n---\n main.c | 2 +-\n";
    const QByteArray patchBody = "Here is the fix.\n\n" + patch;
    const auto withLength = [&](qsizetype length, const QByteArray& body) {
        return kA + "\nFrom: a@example.org\nSubject: patch\nContent-Length: " + QByteArray::number(length) +
               "\n\n" + body;
    };
    struct Case {
        const char* name;
        QByteArray mbox;  // "\n" line ends; the test writes each with "\r\n" too
        std::vector<QByteArray> want;
        bool lengthInBytes = false;  // the Content-Length counts the file's bytes: larger with "\r\n"
    };
    const QByteArray ops = kA + "\nFrom: ops@example.org\nSubject: Backup\n\nReport:\n\n"
                                "From Mon Jul  1 10:00:00 UTC 2024 until Tue Jul  2 08:00:00 UTC 2024 the backup job "
                                "failed.\nDetails: none\n";
    const QByteArray forward = kA + "\nFrom: a@example.org\nSubject: Fwd: Hello\n\nSee below.\n\n"
                                    "-------- Forwarded Message --------\n"
                                    "From someone@example.net Mon Jan  1 00:00:00 2001\n"
                                    "Subject: Hello\nDate: Mon, 1 Jan 2001 00:00:00 +0000\n\nOriginal text.\n";
    const Case cases[] = {
        {"pasted date output", ops + next, {ops, kB + "\nFrom: b@example.org\nSubject: next\n\nx\n"}},
        // A whole message quoted as it came starts a message of its own (the file is then kept, see doMboxFile).
        {"forwarded envelope line", forward + next,
         {forward.left(forward.indexOf("From someone")), forward.mid(forward.indexOf("From someone")),
          kB + "\nFrom: b@example.org\nSubject: next\n\nx\n"}},
        {"patch spanned by its Content-Length",
         withLength(patchBody.size(), patchBody) + next,
         {withLength(patchBody.size(), patchBody), kB + "\nFrom: b@example.org\nSubject: next\n\nx\n"}, true},
        {"Content-Length counting the empty line",
         withLength(patchBody.size() + 1, patchBody) + next,
         {withLength(patchBody.size() + 1, patchBody), kB + "\nFrom: b@example.org\nSubject: next\n\nx\n"}, true},
        {"Content-Length to the end of the file", withLength(patchBody.size(), patchBody),
         {withLength(patchBody.size(), patchBody)}, true},
        // A length that ends nowhere in particular is not honoured: the envelope lines decide.
        {"Content-Length ending inside a line", withLength(patchBody.size() - 3, patchBody) + next,
         {withLength(patchBody.size() - 3, "Here is the fix.\n"), patch, kB + "\nFrom: b@example.org\nSubject: next\n\nx\n"}},
        {"Content-Length past the end of the file", withLength(patchBody.size() + 500, patchBody),
         {withLength(patchBody.size() + 500, "Here is the fix.\n"), patch}},
        {"patch without Content-Length", kA + "\nFrom: a@example.org\n\n" + patchBody,
         {kA + "\nFrom: a@example.org\n\nHere is the fix.\n", patch}},
    };
    TestHome home;
    for (const Case& c : cases) {
        for (const char* lineEnd : {"\n", "\r\n"}) {
            QByteArray content = withLineEnds(c.mbox, lineEnd);
            if (c.lengthInBytes && lineEnd[1]) {
                // The count of the "\r\n" file: one more byte for each line of the body.
                const qsizetype field = content.indexOf("Content-Length: ") + 16;
                const qsizetype fieldEnd = content.indexOf('\r', field);
                const qint64 length = content.mid(field, fieldEnd - field).toLongLong();
                const qsizetype bodyStart = c.mbox.indexOf("\n\n") + 2;
                const qint64 lines = c.mbox.mid(bodyStart, length).count('\n');
                content.replace(field, fieldEnd - field, QByteArray::number(length + lines));
            }
            const QString path = home.write("look-alike.mbox", content);
            for (qsizetype block : kBlockSizes) {
                std::vector<QByteArray> got = splitFile(path, block);
                // The field counts the file's bytes; compare the rest.
                for (QByteArray& m : got)
                    if (const qsizetype f = m.indexOf("Content-Length: "); f >= 0) m.truncate(f);
                std::vector<QByteArray> want = c.want;
                for (QByteArray& m : want)
                    if (const qsizetype f = m.indexOf("Content-Length: "); f >= 0) m.truncate(f);
                EXPECT_EQ(got, want) << c.name << (lineEnd[1] ? " CR LF" : " LF") << " block " << block;
            }
        }
    }
}

// A message whose end does not come within the reader's bound is reported once and passed over, whatever its
// line ends and wherever the blocks cut it; the messages before and after it come whole.
TEST(MboxSplitter, MessageLongerThanTheBoundIsReportedOnceAndPassedOver)
{
    TestHome home;
    const QByteArray mbox = kA + "\nX: 1\n\nbefore\n\n" + kB + "\nX: 2\n" + QByteArray(5000, 'x') + "\n\n" + kC +
                            "\nX: 3\n\nafter\n\n" + kB + "\nX: 4\n" + QByteArray(800, 'y') + "\n\n" + kA + "\nX: 5\n" +
                            QByteArray(3000, 'z');
    const std::vector<QByteArray> want = {kA + "\nX: 1\n\nbefore\n", "(too large)", kC + "\nX: 3\n\nafter\n",
                                          kB + "\nX: 4\n" + QByteArray(800, 'y') + "\n", "(too large)"};
    for (const char* lineEnd : {"\n", "\r\n"}) {
        const QString path = home.write("long.mbox", withLineEnds(mbox, lineEnd));
        for (qsizetype block : {16, 17, 29, 64}) {
            const auto got = splitFile(path, block, 1024);
            EXPECT_EQ(got, want) << "line end " << int(lineEnd[0]) << " block " << block;
        }
    }
}

TEST(MboxSplitter, ManyMessagesComeOutInOrder)
{
    QByteArray mbox;
    for (int i = 0; i < 500; ++i)
        mbox += "From sender" + QByteArray::number(i) + " Mon Jan  1 10:00:00 2024\r\nSubject: " +
                QByteArray::number(i) + "\r\n\r\n" + QByteArray(i % 50, 'x') + "\r\n\r\n";
    TestHome home;
    const auto messages = splitFile(home.write("many.mbox", mbox), 4096);
    ASSERT_EQ(messages.size(), 500u);
    for (int i = 1; i < 500; ++i)
        EXPECT_EQ(messages[size_t(i)], "From sender" + QByteArray::number(i) + " Mon Jan  1 10:00:00 2024\nSubject: " +
                                           QByteArray::number(i) + "\n\n" + QByteArray(i % 50, 'x') + (i == 499 ? "\n\n" : "\n"))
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
        worker.currentSource = {path, "derived name", c.relative.contains("/Attachments/")};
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
        f.write(kA + "\nSubject: before\n\nx\n\n" + kB + "\nSubject: huge\n");
        ASSERT_TRUE(f.resize(f.size() + (qint64(640) << 20)));  // zeros that take no disk space
        ASSERT_TRUE(f.seek(f.size()));
        f.write("\n\n" + kC + "\nSubject: after\n\ny\n");
    }
    const std::vector<QByteArray> want = {kA + "\nSubject: before\n\nx\n", "(too large)", kC + "\nSubject: after\n\ny\n"};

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
