#include "fleet/FleetStore.h"
#include "fleet/MqttClient.h"
#include "fleet/RecordMessage.h"

#include "files/ResultFormat.h"

#include "SameRecord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace hs;
using namespace hs::fleet;

// A file of the layout with one record whose every value differs (and one NaN, which JSON
// carries as null).
ResultFile sampleFile(int saveOption, int feeders, QChar phase = {}, int minute = 5)
{
    ResultFile f;
    f.layout = RecordLayout{saveOption, feeders, saveOption == 4};
    f.kind = ResultFileKind{saveOption, feeders, phase};
    f.orders = OrderSet(f.layout.orders256);
    f.path = QStringLiteral("/data/feeder.hv3");
    ResultRecord r;
    r.time = QDateTime(QDate(2026, 12, 8), QTime(9, minute));
    const auto n = static_cast<std::size_t>(f.layout.orderCount());
    float x = 0.1f;
    const auto next = [&x] { return x = x > 1e4f ? x / 1e4f : x * 1.37f + 0.01f; };
    for (std::size_t k = 0; k < n; ++k)
        r.voltage.push_back(next());
    r.voltage[1] = std::numeric_limits<float>::quiet_NaN();
    r.current.assign(static_cast<std::size_t>(feeders), {});
    r.powerAngle.assign(static_cast<std::size_t>(feeders), {});
    for (int fe = 0; fe < feeders; ++fe)
        for (std::size_t k = 0; k < n; ++k) {
            r.current[static_cast<std::size_t>(fe)].push_back(next() / 1e3f);
            r.powerAngle[static_cast<std::size_t>(fe)].push_back(
                static_cast<std::int16_t>(k * 7 % 360 - 180));
        }
    if (f.layout.hasVoltSuperAngle())
        r.voltSuperAngle.assign(n, -45);
    if (f.layout.hasCurSuperAngle())
        r.curSuperAngle.assign(n, 90);
    r.hasRms = f.layout.hasRms();
    if (r.hasRms) {
        r.voltRms = {6600.5f, 6601.25f, 6599.125f};
        r.curRms.assign(static_cast<std::size_t>(feeders), {1.5f, 2.5f, 3.5f});
    }
    f.records.push_back(r);
    return f;
}

using hs::test::expectSameValues;

// Every layout survives the message and the database bit for bit: floats in their shortest
// text, angles, RMS values, the superposition angles where the layout has them.
TEST(RecordMessage, EveryLayoutRoundTripsThroughMessageAndDatabase)
{
    QTemporaryDir dir;
    FleetStore store;
    QString why;
    ASSERT_TRUE(
        store.open(*ParseDatabaseSpec(
                       QStringLiteral("sqlite:") + dir.path() + QStringLiteral("/f.db"), nullptr),
                   &why))
        << why.toStdString();
    const std::vector<ResultFile> files = {sampleFile(0, 9), sampleFile(1, 1), sampleFile(2, 1),
                                           sampleFile(3, 4), sampleFile(4, 2, QLatin1Char('T'))};
    for (const ResultFile& f : files) {
        const QByteArray json = RecordMessageJson(QStringLiteral("st"), QStringLiteral("run1"), 12,
                                                  f, f.records.front());
        const auto m = ParseRecordMessage(json, &why);
        ASSERT_TRUE(m) << why.toStdString();
        EXPECT_EQ(m->shots, 12);
        expectSameValues(m->record(), f.records.front());

        const QString station = QStringLiteral("st%1").arg(f.layout.saveOption);
        RecordMessage copy = *m;
        copy.station = station;
        ASSERT_TRUE(store.storeRecord(copy, &why)) << why.toStdString();
        ASSERT_TRUE(store.storeRecord(copy, &why)) << "sent again: " << why.toStdString();
        std::vector<ResultFile> back;
        ASSERT_TRUE(store.readRecords(station, {}, {}, back, &why)) << why.toStdString();
        ASSERT_EQ(back.size(), 1u);
        ASSERT_EQ(back[0].records.size(), 1u) << "a record sent twice is one record";
        EXPECT_EQ(back[0].kind.phase, f.kind.phase);
        EXPECT_EQ(back[0].orders, f.orders);
        expectSameValues(back[0].records[0], f.records.front());
    }
}

// What a broken or hostile producer sends is refused with a reason, never read half.
TEST(RecordMessage, RefusesMessagesThatDoNotFitTheirLayout)
{
    const ResultFile f = sampleFile(3, 2);
    const QJsonObject good =
        QJsonDocument::fromJson(RecordMessageJson(QStringLiteral("st"), QStringLiteral("r"),
                                                  std::nullopt, f, f.records.front()))
            .object();
    const auto broken = [&good](const std::function<void(QJsonObject&)>& change) {
        QJsonObject o = good;
        change(o);
        QString why;
        const bool parsed =
            ParseRecordMessage(QJsonDocument(o).toJson(QJsonDocument::Compact), &why).has_value();
        EXPECT_FALSE(why.isEmpty());
        return !parsed;
    };
    EXPECT_TRUE(broken([](QJsonObject& o) { o.insert(QStringLiteral("feeders"), 3); }));
    EXPECT_TRUE(broken([](QJsonObject& o) { o.insert(QStringLiteral("station"), "a/b"); }));
    EXPECT_TRUE(broken([](QJsonObject& o) { o.insert(QStringLiteral("saveOption"), 4); }));
    EXPECT_TRUE(broken([](QJsonObject& o) {
        QJsonArray records = o.value(QStringLiteral("records")).toArray();
        QJsonObject r = records[0].toObject();
        r.insert(QStringLiteral("PA"), QJsonObject{{QStringLiteral("1"), QJsonArray{1.5}}});
        records[0] = r;
        o.insert(QStringLiteral("records"), records);
    }));
    QString why;
    EXPECT_FALSE(ParseRecordMessage("[1,2]", &why));
    EXPECT_FALSE(ParseRecordMessage(QByteArray(kMaxMessageBytes + 1, ' '), &why));
}

TEST(BrokerUrl, ReadsTheAddressAndRefusesPasswordsAndWildcards)
{
    QString why;
    const auto a =
        ParseBrokerUrl(QStringLiteral("mqtts://st@broker.example:8884/utility/east"), &why);
    ASSERT_TRUE(a) << why.toStdString();
    EXPECT_TRUE(a->tls);
    EXPECT_EQ(a->user, QStringLiteral("st"));
    EXPECT_EQ(a->port, 8884);
    EXPECT_EQ(a->prefix, QStringLiteral("utility/east"));
    EXPECT_EQ(ParseBrokerUrl(QStringLiteral("mqtt://broker/p"), &why)->port, 1883);
    EXPECT_FALSE(ParseBrokerUrl(QStringLiteral("mqtt://st:secret@broker/p"), &why));
    EXPECT_TRUE(why.contains(QStringLiteral("password")));
    EXPECT_FALSE(ParseBrokerUrl(QStringLiteral("mqtt://broker/p/+"), &why));
    EXPECT_FALSE(ParseBrokerUrl(QStringLiteral("mqtt://broker"), &why));
    EXPECT_FALSE(ParseBrokerUrl(QStringLiteral("http://broker/p"), &why));
}

} // namespace
