// The preferences file as other readers see it: an XML property list that a strict XML parser and another
// program's property-list reader accept, whatever text the user put into it.
#include "store/PropertyList.h"
#include "HangGuard.h"
#include "store/UserDefaults.h"

#include "TestHome.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QXmlStreamReader>

namespace {

// The error a strict XML 1.0 reader finds in the bytes; empty when they are well-formed.
QString xmlError(const QByteArray& xml)
{
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) reader.readNext();
    return reader.hasError() ? reader.errorString() : QString();
}

const QString kHostile =
    QStringLiteral("bell\x07 esc\x1b vt\x0b nul-free tab\tline\ncr\r & <b> \"q\" \u00e9\uFFFE\uFFFF end");
const QString kKept = QStringLiteral("bell esc vt nul-free tab\tline\ncr\r & <b> \"q\" \u00e9 end");

}  // namespace

TEST(PropertyList, ControlCharactersNeverReachTheXml)
{
    const QVariantMap value = {
        {QStringLiteral("text"), kHostile},
        {QStringLiteral("list"), QVariantList{kHostile, 7}},
        {QStringLiteral("key\x01"), QStringLiteral("plain")},
    };
    const QByteArray xml = PropertyList::toXml(value);
    EXPECT_EQ(xmlError(xml), QString()) << xml.toStdString();
    bool ok = false;
    const QVariantMap back = PropertyList::parse(xml, &ok).toMap();
    ASSERT_TRUE(ok);
    // Line ends inside a value are the reader's to normalise; everything else comes back as written.
    QString kept = kKept;
    EXPECT_EQ(back.value(QStringLiteral("text")).toString().remove(QLatin1Char('\r')), kept.remove(QLatin1Char('\r')));
    EXPECT_EQ(back.value(QStringLiteral("key")).toString(), QStringLiteral("plain"));
    EXPECT_EQ(PropertyList::xmlText(kHostile), kKept);
}

TEST(PropertyList, AnotherProgramsReaderReadsTheWrittenPreferences)
{
    TestHome home;
    UserDefaults prefs(home.file(QStringLiteral("Library/Preferences/org.velloran.Velloran.plist")));
    prefs.setValue(QStringLiteral("tagRules"),
                   QVariantList{QVariantMap{{QStringLiteral("ruleDescription"), kHostile},
                                            {QStringLiteral("ruleActive"), 1}}});
    ASSERT_TRUE(prefs.synchronize());
    QFile file(prefs.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(xmlError(file.readAll()), QString());

    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) GTEST_SKIP() << "no python3 here: the strict XML reader above has spoken";
    QProcess reader;
    reader.start(python, {QStringLiteral("-c"),
                          QStringLiteral("import plistlib,sys\n"
                                         "d=plistlib.load(open(sys.argv[1],'rb'))\n"
                                         "print(d['tagRules'][0]['ruleDescription'].count('end'))"),
                          prefs.path()});
    ASSERT_TRUE(reader.waitForFinished(kHangGuardMs));
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    EXPECT_EQ(reader.readAllStandardOutput().trimmed(), QByteArray("1"));
}
