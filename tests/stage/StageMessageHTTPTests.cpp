/*
 * Drives StageMessageHTTP against a fake ProPresenter on loopback and checks the requests it
 * sends, the answers it accepts and the kind of error each failure becomes. A test first sets the
 * fake's next answer, then runs one client operation and compares its result. Operations that end
 * by themselves go through runCoroutine or stageErrorOf. Those that need the clock moved, a
 * cancellation or a transport error inspected go through begin, which records the outcome in a
 * shared Ending. Timeouts follow the virtual clock, so a test waits for its requests to arrive
 * before it advances time or cancels.
 */
#include "tests/support/QtPrinters.h"

#include "platform/HTTPError.h"
#include "platform/Json.h"
#include "platform/UUIDText.h"
#include "stage/message/StageMessageError.h"
#include "stage/message/StageMessageHTTP.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/FakeProPresenter.h"
#include "tests/support/RunCoroutine.h"
#include "tests/support/StubEvents.h"
#include "tests/support/VirtualClock.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <functional>
#include <memory>
#include <optional>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Answer = FakeProPresenter::Answer;

// Used both to script the fake and to check the target of the requests it received.
const QByteArray messagePath = "/v1/stage/message";

// How an operation ended, kept as soon as it ends so a test can move the clock meanwhile.
struct Ending {
    // Set last, after the outcome below is recorded, so a test that sees it true can read the
    // other fields.
    bool done = false;
    bool succeeded = false;
    bool cancelled = false;
    // At most one of succeeded, cancelled, stageError and transportError is set, which lets a test
    // tell a refused answer from a failed connection.
    std::optional<StageMessageError::Case> stageError;
    std::optional<HTTPError::Kind> transportError;
};

// Both parameters are taken by value so that the coroutine frame owns the task and shares the
// Ending for as long as the operation runs. An exception of another type, such as
// json::DecodingError, is not caught here: done then stays false and waiting with ended fails.
template <typename T> QCoro::Task<void> watch(QCoro::Task<T> task, std::shared_ptr<Ending> ending)
{
    try {
        // The value of the task is discarded, which lets the same template serve tasks with and
        // without a result.
        co_await std::move(task);
        ending->succeeded = true;
    } catch (const StageMessageError &error) {
        ending->stageError = error.code();
    } catch (const HTTPError &error) {
        ending->transportError = error.kind();
    } catch (const Cancelled &) {
        ending->cancelled = true;
    }
    ending->done = true;
}

// Starts the operation and returns while it may still be waiting. QCoro tasks start eagerly and go
// on after their Task object is dropped, so the discarded result of watch does not stop it.
template <typename T> std::shared_ptr<Ending> begin(QCoro::Task<T> task)
{
    auto ending = std::make_shared<Ending>();
    watch(std::move(task), ending);
    return ending;
}

// Runs an operation to its end; the StageMessageError it failed with, or none.
template <typename T> std::optional<StageMessageError::Case> stageErrorOf(QCoro::Task<T> task)
{
    try {
        runCoroutine(std::move(task));
    } catch (const StageMessageError &error) {
        // Only StageMessageError is turned into a value. An HTTPError or json::DecodingError
        // leaves the function and fails the test, so no result means the operation succeeded and
        // never that it failed in another way.
        return error.code();
    }
    return std::nullopt;
}

// GoogleTest builds a new fixture for each test, so scripts, recorded requests and the virtual
// time do not carry over from one test to the next.
class StageMessageHTTPTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a server
    // that is not there.
    void SetUp() override { ASSERT_TRUE(proPresenter.isListening()); }

    // Counts all requests the fake has recorded in this test, not just those since the last call.
    bool arrived(int requests)
    {
        return processEventsUntil([&] { return proPresenter.requests().size() >= requests; });
    }
    static bool ended(const std::shared_ptr<Ending> &ending)
    {
        return processEventsUntil([&] { return ending->done; });
    }

    VirtualClock clock;
    FakeProPresenter proPresenter;
    // Declared last because its initializer uses the port of the fake and the clock. Members are
    // destroyed in reverse order, so the client also goes before both.
    StageMessageHTTP client {proPresenter.port(), clock};
};

} // namespace

// The text must be the same by every route: from the instance, from the static lookup by code and,
// as UTF-8, from what().
TEST(StageMessageError, DescriptionsAreTheInterfaceTexts)
{
    const std::pair<StageMessageError::Case, QString> cases[] = {
        {StageMessageError::port, u"Enter the ProPresenter Network API port (1\u201365535)."_s},
        {StageMessageError::response,
            u"Could not read ProPresenter\u2019s Stage Message. Check its Network API and port."_s},
        {StageMessageError::changed, u"Stage Message was changed in ProPresenter. Sending stopped."_s},
        {StageMessageError::acknowledgement, u"ProPresenter did not confirm the Stage Message. Sending stopped."_s},
        {StageMessageError::unavailable, u"Choose a countdown with current timing before sending."_s},
    };
    for (const auto &[code, text] : cases) {
        const StageMessageError error(code);
        EXPECT_EQ(error.code(), code);
        EXPECT_EQ(error.errorDescription(), text);
        EXPECT_EQ(StageMessageError::description(code), text);
        EXPECT_STREQ(error.what(), text.toUtf8().constData());
    }
    // Equality goes by the case: two errors built separately are equal when their codes are.
    EXPECT_EQ(StageMessageError(StageMessageError::changed), StageMessageError(StageMessageError::changed));
    EXPECT_NE(StageMessageError(StageMessageError::changed), StageMessageError(StageMessageError::response));
}

TEST_F(StageMessageHTTPTest, PortsOutsideTheRangeAreRefusedBeforeAnyRequest)
{
    // 2^32 + 1 would pass as port 1 if the value were narrowed before the test.
    for (const qint64 port : {qint64(0), qint64(65536), qint64(-1), qint64(4'294'967'297)}) {
        SCOPED_TRACE(port);
        // A plain EXPECT_THROW would check the type alone; catching the error lets the code and
        // the text be compared too.
        try {
            StageMessageHTTP refused(port, clock);
            // Not fatal, so the remaining ports are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const StageMessageError &error) {
            EXPECT_EQ(error.code(), StageMessageError::port);
            EXPECT_EQ(error.errorDescription(), u"Enter the ProPresenter Network API port (1\u201365535)."_s);
        }
    }
    // Both ends of the range are valid ports.
    EXPECT_EQ(StageMessageHTTP(1, clock).port(), 1);
    EXPECT_EQ(StageMessageHTTP(65535, clock).port(), 65535);
    // Building a client, whether refused or accepted, must not send anything by itself.
    EXPECT_TRUE(proPresenter.requestsBeforeASentinel().isEmpty());
}

TEST_F(StageMessageHTTPTest, VersionCheckAcceptsOnlyProPresenterAPIVersion1)
{
    // Two failures are kept apart: a body that parses as JSON but has the wrong shape, values or
    // status is a response error, while a body that is no JSON raises json::DecodingError.
    enum Outcome { accepted, response, notJSON };
    // The name must be followed by a plain blank. In the combining mark case the bytes CC 81 are
    // U+0301, which joins the blank into one visible character, and a match by code units alone
    // would let it through. That literal is split before the 7 because a hex escape takes in every
    // hex digit that follows it.
    const struct {
        const char *name;
        QByteArray body;
        Outcome expected;
        int status = 200;
    } cases[] = {
        {"ProPresenter and a version", R"({"host_description":"ProPresenter 7.16.2","api_version":"v1","x":1})",
            accepted},
        {"ProPresenter's whole answer",
            R"({"api_version":"v1","host_description":"ProPresenter 7.16.2","name":"Stage Mac",)"
            R"("os_version":"14.4.1","platform":"mac"})",
            accepted},
        {"no blank after the name", R"({"host_description":"ProPresenter","api_version":"v1"})", response},
        {"the name run into the version", R"({"host_description":"ProPresenter7","api_version":"v1"})", response},
        {"the name in lower case", R"({"host_description":"propresenter 7","api_version":"v1"})", response},
        {"a combining mark on the blank",
            "{\"host_description\":\"ProPresenter \xCC\x81"
            "7\",\"api_version\":\"v1\"}",
            response},
        {"another API version", R"({"host_description":"ProPresenter 7","api_version":"v2"})", response},
        {"the version in capitals", R"({"host_description":"ProPresenter 7","api_version":"V1"})", response},
        {"no API version", R"({"host_description":"ProPresenter 7"})", response},
        {"no host description", R"({"api_version":"v1"})", response},
        {"a host description that is no text", R"({"host_description":7,"api_version":"v1"})", response},
        {"an API version that is no text", R"({"host_description":"ProPresenter 7","api_version":1})", response},
        {"an array", R"([{"host_description":"ProPresenter 7","api_version":"v1"}])", response},
        {"a string", R"("ProPresenter 7")", response},
        {"a good body with status 500", R"({"host_description":"ProPresenter 7","api_version":"v1"})", response, 500},
        {"not JSON at all", "<html>ProPresenter 7</html>", notJSON},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        proPresenter.setVersionBody(c.body);
        if (c.status != 200)
            proPresenter.script("GET", "/version", Answer {c.status, {}, c.body});
        // setVersionBody sets the body only, so a case with another status needs a scripted
        // answer.
        switch (c.expected) {
        case accepted:
            EXPECT_NO_THROW(runCoroutine(client.checkVersion()));
            break;
        case response:
            EXPECT_EQ(stageErrorOf(client.checkVersion()), StageMessageError::response);
            break;
        case notJSON:
            EXPECT_THROW(runCoroutine(client.checkVersion()), json::DecodingError);
            break;
        }
    }
    // One request for each case: a failed check is not tried again, and no answer is reused for a
    // later case.
    EXPECT_EQ(proPresenter.requestCount("GET", "/version"), std::size(cases));
}

TEST_F(StageMessageHTTPTest, ReadsTheMessageUpToTheByteLimit)
{
    // A JSON string of n characters plus its two quotes.
    proPresenter.setBodyEnd({});
    // 16382 characters and two quotes make 16384 bytes, the largest body accepted. One more
    // character makes 16385, which is refused.
    proPresenter.setMessage(QString(16382, u'x'));
    EXPECT_EQ(runCoroutine(client.readMessage()), QString(16382, u'x'));
    proPresenter.setMessage(QString(16383, u'x'));
    EXPECT_EQ(stageErrorOf(client.readMessage()), StageMessageError::response);

    // The line break and the curly quotes travel as JSON and must come back unchanged.
    proPresenter.setMessage(u"Doors open\nin 5 \u201Cminutes\u201D"_s);
    EXPECT_EQ(runCoroutine(client.readMessage()), u"Doors open\nin 5 \u201Cminutes\u201D"_s);
    // An empty message is a valid result and not an error.
    proPresenter.setMessage(QString());
    EXPECT_EQ(runCoroutine(client.readMessage()), QString());

    // ProPresenter's "\r\n\r\n" after the string counts against the limit too.
    proPresenter.setBodyEnd("\r\n\r\n");
    proPresenter.setMessage(u"Doors open"_s);
    EXPECT_EQ(runCoroutine(client.readMessage()), u"Doors open"_s);
    // The four trailing bytes lower the longest text: 16378 + 2 + 4 = 16384 still passes, while
    // 16379 gives 16385.
    proPresenter.setMessage(QString(16378, u'x'));
    EXPECT_EQ(runCoroutine(client.readMessage()), QString(16378, u'x'));
    proPresenter.setMessage(QString(16379, u'x'));
    EXPECT_EQ(stageErrorOf(client.readMessage()), StageMessageError::response);
}

// Unlike the other operations, readMessage folds everything that goes wrong, from bad status and
// bad JSON to a lost connection, into the one response error.
TEST_F(StageMessageHTTPTest, EveryFailedReadOfTheMessageIsAResponseError)
{
    const struct {
        const char *name;
        Answer answer;
        int times = 1;
    } cases[] = {
        {"204", Answer {204, {}, {}}},
        {"404", Answer {404, {}, R"("not here")"}},
        {"500", Answer {500, {}, R"("Countdown")"}},
        {"an object", Answer {200, {}, R"({"message":"Countdown"})"}},
        {"a number", Answer {200, {}, "42"}},
        {"null", Answer {200, {}, "null"}},
        {"not JSON", Answer {200, {}, "Countdown"}},
        {"16385 bytes announced and sent", Answer {200, {}, '"' + QByteArray(16383, 'x') + '"'}},
        // Qt resends a request once when a kept-alive connection closes on it: drop every try.
        {"the connection dropped", Answer::dropped(), FakeProPresenter::forever},
    };
    // The fake holds a good message, so a read that got past the scripted answer would succeed and
    // be noticed.
    proPresenter.setMessage(u"Countdown"_s);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        proPresenter.script("GET", messagePath, c.answer, c.times);
        EXPECT_EQ(stageErrorOf(client.readMessage()), StageMessageError::response);
        // The dropped connection is scripted to repeat for good, so scripts are removed after each
        // case to keep them from answering a later read.
        proPresenter.clearScripts();
    }
    // Nothing listening is a failure like any other for a read of the message.
    StageMessageHTTP unreachable(closedPort(), clock);
    EXPECT_EQ(stageErrorOf(unreachable.readMessage()), StageMessageError::response);
}

TEST_F(StageMessageHTTPTest, ARedirectIsNeverFollowed)
{
    proPresenter.setMessage(u"Countdown"_s);
    const QByteArray self = "http://127.0.0.1:" + QByteArray::number(proPresenter.port()) + messagePath;
    // Followed, the redirect would reach the real message.
    proPresenter.redirect("GET", messagePath, self);
    EXPECT_EQ(stageErrorOf(client.readMessage()), StageMessageError::response);
    proPresenter.redirect(
        "GET", "/version", "http://127.0.0.1:" + QByteArray::number(proPresenter.port()) + "/version");
    EXPECT_EQ(stageErrorOf(client.checkVersion()), StageMessageError::response);
    // For a write, the unchanged message at the end shows that the text was not sent again to the
    // redirect's target.
    proPresenter.redirect("PUT", messagePath, self);
    EXPECT_EQ(stageErrorOf(client.writeMessage(u"Other"_s)), StageMessageError::response);
    // One request for each of the three operations; following any redirect would add a fourth.
    EXPECT_EQ(proPresenter.requestsBeforeASentinel().size(), 3);
    EXPECT_EQ(proPresenter.message(), u"Countdown"_s);
}

TEST_F(StageMessageHTTPTest, WritesTheTextAsOneJSONStringToLoopback)
{
    runCoroutine(client.writeMessage(u"Service starts\nin 4:59 \u2013 caf\u00E9"_s));
    EXPECT_EQ(proPresenter.message(), u"Service starts\nin 4:59 \u2013 caf\u00E9"_s);
    // Clearing is a DELETE, after which the fake holds an empty message.
    runCoroutine(client.clearMessage());
    EXPECT_EQ(proPresenter.message(), QString());
    runCoroutine(client.readMessage());

    // Each operation was run to its end before the next began, so the list is in the order PUT,
    // DELETE, GET.
    const auto &requests = proPresenter.requests();
    ASSERT_EQ(requests.size(), 3);
    const QByteArray host = "127.0.0.1:" + QByteArray::number(proPresenter.port());
    const auto &put = requests[0];
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.target, messagePath);
    EXPECT_EQ(put.header("Host"), host);
    EXPECT_EQ(put.header("Content-Type"), "application/json");
    EXPECT_EQ(put.body, "\"Service starts\\nin 4:59 \xE2\x80\x93 caf\xC3\xA9\"");
    EXPECT_FALSE(put.hasHeader("Cookie"));
    // The DELETE and the GET carry no body, so they must not announce a content type either.
    for (const auto &request : {requests[1], requests[2]}) {
        SCOPED_TRACE(request.method.toStdString());
        EXPECT_EQ(request.target, messagePath);
        EXPECT_EQ(request.header("Host"), host);
        EXPECT_TRUE(request.body.isEmpty());
        EXPECT_FALSE(request.hasHeader("Content-Type"));
    }
    EXPECT_EQ(requests[1].method, "DELETE");
    EXPECT_EQ(requests[2].method, "GET");
}

TEST_F(StageMessageHTTPTest, RefusedWritesAndClearsAreResponseErrors)
{
    proPresenter.setMessage(u"Operator"_s);
    // 199 and 300 lie just outside the success range on either side; 404 and 500 are ordinary
    // refusals.
    for (const int status : {199, 300, 404, 500}) {
        SCOPED_TRACE(status);
        proPresenter.refuse("PUT", messagePath, status);
        EXPECT_EQ(stageErrorOf(client.writeMessage(u"Countdown"_s)), StageMessageError::response);
        proPresenter.refuse("DELETE", messagePath, status);
        EXPECT_EQ(stageErrorOf(client.clearMessage()), StageMessageError::response);
    }
    // The answer's body is ignored, but not its size.
    proPresenter.answerOversized("PUT", messagePath, 16385);
    // 16385 is one byte over the limit that holds for reading the message, so a write succeeds
    // only if its answer stays within that size too.
    EXPECT_EQ(stageErrorOf(client.writeMessage(u"Countdown"_s)), StageMessageError::response);
    proPresenter.script("DELETE", messagePath, Answer {200, {}, "not JSON, and no matter"});
    EXPECT_NO_THROW(runCoroutine(client.clearMessage()));
}

TEST_F(StageMessageHTTPTest, TransportFailuresPassThroughExceptForReadingTheMessage)
{
    StageMessageHTTP unreachable(closedPort(), clock);
    // The wrapping lambdas drop the results of the two reads so that all operations fit one
    // signature. A coroutine lambda uses its captures through the lambda object, which here lives
    // in this array and so outlasts each task, as the loop waits for the task to end.
    const std::pair<const char *, std::function<QCoro::Task<void>()>> operations[] = {
        {"checkVersion", [&] { return unreachable.checkVersion(); }},
        {"writeMessage", [&] { return unreachable.writeMessage(u"Countdown"_s); }},
        {"clearMessage", [&] { return unreachable.clearMessage(); }},
        {"readSlidePosition", [&]() -> QCoro::Task<void> { co_await unreachable.readSlidePosition(); }},
        {"readActiveSlideCue",
            [&]() -> QCoro::Task<void> { co_await unreachable.readActiveSlideCue({}, u"resi"_s, u"pc"_s); }},
    };
    for (const auto &[name, operation] : operations) {
        SCOPED_TRACE(name);
        // The outcome is recorded through begin because stageErrorOf would let the HTTPError
        // escape.
        auto ending = begin(operation());
        ASSERT_TRUE(ended(ending));
        EXPECT_EQ(ending->transportError, HTTPError::cannotConnect);
    }
}

TEST_F(StageMessageHTTPTest, ASilentProPresenterTimesOutAfterTwoSeconds)
{
    // Requests are received but not answered, so only the clock can end them.
    proPresenter.holdAnswers();
    auto version = begin(client.checkVersion());
    auto message = begin(client.readMessage());
    // Both requests must be under way before time moves, or the advance might not count toward
    // their limits.
    ASSERT_TRUE(arrived(2));
    clock.advance(1900ms);
    // Gives a timeout that fired too early the chance to be delivered before the checks that
    // nothing has ended.
    drainEvents();
    EXPECT_FALSE(version->done);
    EXPECT_FALSE(message->done);
    // 1900 + 100 ms reaches the limit of two seconds exactly.
    clock.advance(100ms);
    ASSERT_TRUE(ended(version));
    ASSERT_TRUE(ended(message));
    // The same timeout shows in two ways: the version check passes the transport error on, while
    // reading the message turns it into a response error.
    EXPECT_EQ(version->transportError, HTTPError::timedOut);
    EXPECT_EQ(message->stageError, StageMessageError::response);
}

TEST_F(StageMessageHTTPTest, AnAnswerStillTricklingInAfterThreeSecondsFails)
{
    // 100 bytes every 20 ms of real time: the answer keeps the idle limit away for seconds.
    proPresenter.script("GET", "/version", Answer::inPieces(Answer {200, {}, QByteArray(15000, ' ')}, 100, 20ms));
    // 15000 bytes in pieces of 100 are 150 pieces, about three seconds of real time, and the test
    // needs only a few tenths of that. The answer is therefore still incomplete at the end, and it
    // stays below the size limit, so neither explains the failure.
    auto version = begin(client.checkVersion());
    ASSERT_TRUE(arrived(1));
    processEventsFor(100ms);
    clock.advance(1500ms);
    // New pieces must arrive between the two advances. Without them 1500 + 1400 = 2900 ms of
    // silence would exceed the two-second idle limit, and the test would no longer show the limit
    // on the whole answer.
    processEventsFor(100ms);
    clock.advance(1400ms);
    drainEvents();
    EXPECT_FALSE(version->done);
    processEventsFor(100ms);
    // Brings the virtual time to 1500 + 1400 + 100 = 3000 ms, the limit for the whole answer,
    // though data came in shortly before.
    clock.advance(100ms);
    ASSERT_TRUE(ended(version));
    EXPECT_EQ(version->transportError, HTTPError::timedOut);
}

TEST_F(StageMessageHTTPTest, CancellingOrDroppingTheClientIsNeverAFailure)
{
    proPresenter.holdAnswers();
    CancellationSource cancellation;
    auto read = begin(client.readMessage(cancellation.token()));
    // Held by pointer so that the client can be destroyed while its request is still open.
    auto other = std::make_unique<StageMessageHTTP>(proPresenter.port(), clock);
    auto orphan = begin(other->readSlidePosition());
    // Makes sure that both requests are in flight, so the cancel and the reset interrupt real
    // work.
    ASSERT_TRUE(arrived(2));

    cancellation.cancel();
    other.reset();
    ASSERT_TRUE(ended(read));
    ASSERT_TRUE(ended(orphan));
    // Both must end as cancelled, with neither a stage error nor a transport error, and a dropped
    // client must not leave its caller waiting forever.
    EXPECT_TRUE(read->cancelled);
    EXPECT_TRUE(orphan->cancelled);
}

TEST_F(StageMessageHTTPTest, ReadsTheLiveSlidePosition)
{
    const QUuid presentation = *parseUUID(u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // No value with decodes true means that no slide is live, which is a normal answer. With
    // decodes false the expected value is not looked at and json::DecodingError is required. The
    // braced uuid belongs there although QUuid itself can parse that form.
    const struct {
        const char *name;
        QByteArray body;
        std::optional<ProPresenterSlidePosition> expected;
        bool decodes = true;
    } cases[] = {
        {"no presentation_index", R"({"announcement_index":null})", std::nullopt},
        {"a null presentation_index", R"({"presentation_index":null})", std::nullopt},
        {"a live slide, its uuid in lower case",
            R"({"presentation_index":{"index":5,"presentation_id":{"uuid":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f",)"
            R"("name":"Welcome","index":0}},"announcement_index":null})",
            ProPresenterSlidePosition {5, {presentation}}},
        {"a uuid that is not one", R"({"presentation_index":{"index":5,"presentation_id":{"uuid":"welcome"}}})",
            std::nullopt, false},
        {"a braced uuid",
            R"({"presentation_index":{"index":5,"presentation_id":{"uuid":"{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}"}}})",
            std::nullopt, false},
        {"no index", R"({"presentation_index":{"presentation_id":{"uuid":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}}})",
            std::nullopt, false},
        {"a fractional index",
            R"({"presentation_index":{"index":2.5,"presentation_id":{"uuid":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}}})",
            std::nullopt, false},
        {"no presentation_id", R"({"presentation_index":{"index":1}})", std::nullopt, false},
        {"an array", "[]", std::nullopt, false},
        {"not JSON", "slide 5", std::nullopt, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        proPresenter.setSlideIndexBody(c.body);
        if (c.decodes)
            EXPECT_EQ(runCoroutine(client.readSlidePosition()), c.expected);
        else
            EXPECT_THROW(runCoroutine(client.readSlidePosition()), json::DecodingError);
    }
    // The status is judged before the body: a 404 is a response error and not a decoding error.
    proPresenter.refuse("GET", "/v1/presentation/slide_index", 404);
    EXPECT_EQ(stageErrorOf(client.readSlidePosition()), StageMessageError::response);
}

TEST_F(StageMessageHTTPTest, ReadsTheCueOfTheActivePresentation)
{
    const QString id = u"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"_s;
    // Index 1 counts across groups: the Intro group holds slide 0, so the live slide is the first
    // one of the second group.
    const ProPresenterSlidePosition live {1, {*parseUUID(id)}};
    const auto slide = [](const QString &label, const QString &text) {
        return QJsonObject {{u"label"_s, label}, {u"text"_s, text}, {u"enabled"_s, true}, {u"notes"_s, u""_s}};
    };
    // The uuid is written in lower case while the live position was parsed from capitals, so the
    // match must go by value. The second group has no name and is still read.
    const auto presentationBody = [&](const QJsonArray &secondGroup) {
        return json::write(QJsonObject {{u"presentation"_s,
            QJsonObject {{u"id"_s, QJsonObject {{u"uuid"_s, id.toLower()}, {u"name"_s, u"Sunday"_s}}},
                {u"groups"_s,
                    QJsonArray {
                        QJsonObject {{u"name"_s, u"Intro"_s}, {u"slides"_s, QJsonArray {slide({}, u"Hello"_s)}}},
                        QJsonObject {{u"slides"_s, secondGroup}}}}}}});
    };

    // With no presentation set by the test, the fake's own answer must give no cue and no error.
    EXPECT_EQ(runCoroutine(client.readActiveSlideCue(live, u"resi"_s, u"planningcenter"_s)), std::nullopt);

    proPresenter.setActivePresentationBody(presentationBody({slide(u"Resi"_s, {})}));
    // The label "Resi" matches the keyword "resi" although the case differs.
    EXPECT_EQ(runCoroutine(client.readActiveSlideCue(live, u"resi"_s, u"planningcenter"_s)), SlideCue::resi);

    // A presentation far over the usual 16384 bytes is still read.
    proPresenter.setActivePresentationBody(
        presentationBody({slide({}, QString(100'000, u'x') + u"\nplanningcenter"_s)}));
    // Here the keyword is in the slide's text and not in its label, on a line of its own after
    // 100'000 other characters.
    EXPECT_EQ(runCoroutine(client.readActiveSlideCue(live, u"resi"_s, u"planningcenter"_s)), SlideCue::planningCenter);

    // The larger allowance for presentations has an end as well: 2'000'001 bytes are refused.
    proPresenter.answerOversized("GET", "/v1/presentation/active", 2'000'001);
    EXPECT_EQ(
        stageErrorOf(client.readActiveSlideCue(live, u"resi"_s, u"planningcenter"_s)), StageMessageError::response);

    // One slide without "enabled" fails the whole answer.
    proPresenter.setActivePresentationBody(presentationBody({QJsonObject {{u"label"_s, u"resi"_s}}}));
    // The label alone would have matched, so the missing field must be noticed before any cue is
    // reported.
    EXPECT_THROW(runCoroutine(client.readActiveSlideCue(live, u"resi"_s, u"planningcenter"_s)), json::DecodingError);
}

TEST_F(StageMessageHTTPTest, CountsTheLiveSlideAlongTheCurrentArrangementOfAnAnswer)
{
    // A song as ProPresenter answers it: each group listed once with its id, the arrangements
    // beside them, identifiers in lower case, and "\r\n\r\n" after the body. Shown as Verse 1,
    // Chorus, Verse 2, Chorus, Countdown, the Countdown (a Resi cue) is slide 6.
    const QString presentation = u"e621e1f8-c36c-495a-93fc-0c247a3e6e5f"_s;
    const QString verse1 = u"0f1e2d3c-4b5a-4697-8877-665544332211"_s;
    const QString chorus = u"1a2b3c4d-5e6f-4a0b-9c1d-2e3f4a5b6c7d"_s;
    const QString verse2 = u"2b3c4d5e-6f70-4b1c-8d2e-3f4a5b6c7d8e"_s;
    const QString countdown = u"3c4d5e6f-7081-4c2d-9e3f-4a5b6c7d8e9f"_s;
    const QString showOrder = u"4d5e6f70-8192-4d3e-8f40-5b6c7d8e9fa0"_s;
    const QString defaultOrder = u"5e6f7081-92a3-4e4f-9051-6c7d8e9fa0b1"_s;
    // Groups, arrangements and the references between them all use this same object as their
    // identifier.
    const auto id = [](const QString &uuid, const QString &name, int index) {
        return QJsonObject {{u"uuid"_s, uuid}, {u"name"_s, name}, {u"index"_s, index}};
    };
    const auto slide = [](const QString &label, const QString &text) {
        return QJsonObject {{u"enabled"_s, true}, {u"notes"_s, u""_s}, {u"text"_s, text}, {u"label"_s, label},
            {u"size"_s, QJsonObject {{u"width"_s, 1920}, {u"height"_s, 1080}}}};
    };
    const auto group = [&](const QString &uuid, const QString &name, int index, const QJsonArray &slides) {
        return QJsonObject {{u"id"_s, id(uuid, name, index)}, {u"name"_s, name},
            {u"color"_s, QJsonObject {{u"red"_s, 0}, {u"green"_s, 0}, {u"blue"_s, 1}, {u"alpha"_s, 1}}},
            {u"slides"_s, slides}};
    };
    // In listed order the slides are Verse 1 at 0 and 1, Chorus at 2, Verse 2 at 3 and 4, and
    // Countdown at 5, six in all. Index 5 is thus the cue here, and 6 is past the end.
    const QJsonArray groups {
        group(verse1, u"Verse 1"_s, 0, {slide({}, u"Amazing grace"_s), slide({}, u"How sweet"_s)}),
        group(chorus, u"Chorus"_s, 1, {slide({}, u"My chains are gone"_s)}),
        group(verse2, u"Verse 2"_s, 2, {slide({}, u"Twas grace"_s), slide({}, u"And grace"_s)}),
        group(countdown, u"Countdown"_s, 3, {slide(u"Timer: Resi"_s, u"Service starts"_s)}),
    };
    // Along Sunday, Verse 1 takes 0 and 1, Chorus 2, Verse 2 takes 3 and 4, the repeated Chorus 5
    // and Countdown 6. Along Default, Countdown comes first at 0.
    const QJsonArray arrangements {
        QJsonObject {{u"id"_s, id(defaultOrder, u"Default"_s, 0)},
            {u"groups"_s, QJsonArray {id(countdown, u"Countdown"_s, 3), id(verse1, u"Verse 1"_s, 0)}}},
        QJsonObject {{u"id"_s, id(showOrder, u"Sunday"_s, 1)},
            {u"groups"_s,
                QJsonArray {id(verse1, u"Verse 1"_s, 0), id(chorus, u"Chorus"_s, 1), id(verse2, u"Verse 2"_s, 2),
                    id(chorus, u"Chorus"_s, 1), id(countdown, u"Countdown"_s, 3)}}},
    };
    // An undefined argument leaves its key out of the answer, whereas null is written as null, so
    // the cases can cover both forms.
    const auto answer = [&](const QJsonValue &arrangementList, const QJsonValue &current) {
        QJsonObject body {{u"id"_s, id(presentation, u"Amazing Grace"_s, 0)}, {u"groups"_s, groups},
            {u"has_timeline"_s, false},
            {u"presentation_path"_s, u"/Users/stage/Documents/ProPresenter/Libraries/Default"_s},
            {u"destination"_s, u"presentation"_s}};
        if (!arrangementList.isUndefined())
            body.insert(u"arrangements"_s, arrangementList);
        if (!current.isUndefined())
            body.insert(u"current_arrangement"_s, current);
        return json::write(QJsonObject {{u"presentation"_s, body}});
    };
    const QJsonValue absent = QJsonValue::Undefined;
    // The arrangement list has this id in lower case, so finding the current arrangement must not
    // depend on the case of the letters.
    const QJsonObject sunday = id(showOrder.toUpper(), u"Sunday"_s, 1); // the same id in capitals

    enum Outcome { resi, none };
    // Indexes 5 and 6 show which order was used: 5 is the cue only along the listed groups, and 6
    // only along Sunday. The last case shows that ids given as bare strings are understood too,
    // since it finds the cue at 6.
    const struct {
        const char *name;
        QByteArray body;
        qint64 index;
        Outcome expected;
    } cases[] = {
        {"the Countdown after the repeated Chorus", answer(arrangements, sunday), 6, resi},
        {"the repeated Chorus", answer(arrangements, sunday), 5, none},
        {"the Default arrangement is current", answer(arrangements, id(defaultOrder, u"Default"_s, 0)), 0, resi},
        {"no current arrangement: the listed groups", answer(arrangements, QJsonValue::Null), 5, resi},
        {"no current arrangement: 6 is past the groups", answer(arrangements, absent), 6, none},
        {"a current arrangement not listed", answer(QJsonValue::Null, sunday), 5, resi},
        // Arrangement data in a shape we do not read is dropped: the listed groups hold.
        {"an arrangement id that is no UUID",
            answer(QJsonArray {QJsonObject {{u"id"_s, id(u"Sunday"_s, u"Sunday"_s, 1)}, {u"groups"_s, QJsonArray {}}}},
                sunday),
            5, resi},
        {"an arrangement without groups", answer(QJsonArray {QJsonObject {{u"id"_s, sunday}}}, sunday), 5, resi},
        {"a current arrangement that is a number", answer(arrangements, 7), 6, none},
        {"bare uuid texts as ids",
            answer(QJsonArray {QJsonObject {
                       {u"id"_s, showOrder}, {u"groups"_s, QJsonArray {verse1, chorus, verse2, chorus, countdown}}}},
                showOrder),
            6, resi},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        proPresenter.setActivePresentationBody(c.body);
        const ProPresenterSlidePosition live {c.index, {*parseUUID(presentation)}};
        auto cue = client.readActiveSlideCue(live, u"resi"_s, u"planningcenter"_s);
        // A slide without a cue and an index past the last slide both give an empty result, not an
        // error.
        EXPECT_EQ(runCoroutine(std::move(cue)), c.expected == resi ? std::optional(SlideCue::resi) : std::nullopt);
    }
}
