#include "service/quilloraapiclient.h"
#include "service/serviceendpoint.h"
#include "stubservice.h"
#include "testcerts.h"

#include <QCoroTask>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

const AppContext terminalContext { u"Terminal"_s, u"org.gnome.Terminal"_s, u"terminal"_s, u"~/src — bash"_s };

ExplanationResult run(QCoro::Task<ExplanationResult> task) { return QCoro::waitFor(std::move(task)); }

// Starts a request without waiting for it: the result lands in the returned slot when the request ends.
using Outcome = std::shared_ptr<std::optional<ExplanationResult>>;
QCoro::Task<> store(QCoro::Task<ExplanationResult> task, Outcome into) { *into = co_await std::move(task); }
Outcome start(QCoro::Task<ExplanationResult> task)
{
    auto outcome = std::make_shared<std::optional<ExplanationResult>>();
    store(std::move(task), outcome);
    return outcome;
}

} // namespace

Q_DECLARE_METATYPE(StubService::Reply)

class ApiClientTest : public QObject {
    Q_OBJECT

    std::unique_ptr<StubService> m_stub;
    std::unique_ptr<QuilloraAPIClient> m_client;

    void serve(StubService::Tls tls = StubService::Tls::TestCA)
    {
        m_client.reset(); // first: the stub waits for open connections when it stops
        m_stub = std::make_unique<StubService>(tls);
        m_client = std::make_unique<QuilloraAPIClient>(
            m_stub->url(u"/v1/explain?region=eu"_s), "test-token", TestCerts::trustingTestCA());
        m_client->setUserId(u"6F1B2C3D-0000-4000-8000-00000000ABCD"_s);
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); } // clients without a user id read the settings
    void init() { serve(); }

    // Every kind of request is one compact JSON POST to the unchanged URL, with both headers and no nulls.
    void requestsOnTheWire()
    {
        m_stub->replyWithExplanation(u"It is a pointer."_s);
        QByteArray jpeg;
        for (int i = 0; i < 3000; ++i)
            jpeg.append(char(i * 7 % 256)); // every byte value, so "+" and "/" in the Base64 text
        // A follow-up about a screenshot (the service test checks what its body holds).
        const ConversationHistory history {
            ConversationMessage::make(MessageRole::User, u"Explain this screenshot concisely"_s),
            ConversationMessage::make(MessageRole::Assistant, u"A chart."_s),
            ConversationMessage::make(MessageRole::User, u"Of what?"_s),
        };
        const AppContext noTitle { u"Unknown"_s, QString(), u"general"_s, std::nullopt };
        QCOMPARE(run(m_client->explain(u"int *p;"_s, {}, terminalContext)).explanation(), u"It is a pointer."_s);
        QVERIFY(run(m_client->explainImage(jpeg, u"say \"hi\"\n"_s, terminalContext)).isSuccess());
        QVERIFY(run(m_client->followUp(history, {}, terminalContext)).isSuccess());
        QVERIFY(run(m_client->explain(QString(), QString(), std::nullopt)).isSuccess());
        QVERIFY(run(m_client->explain(u" x "_s, u"  "_s, noTitle)).isSuccess());

        const QList<StubService::Request> sent = m_stub->requests();
        QCOMPARE(sent.size(), 5);
        for (const StubService::Request& request : sent) {
            QCOMPARE(request.method, "POST");
            QCOMPARE(request.path, "/v1/explain?region=eu");
            QCOMPARE(request.headers.value("content-type"), "application/json");
            QCOMPARE(request.headers.value("authorization"), "Bearer test-token");
            QVERIFY(!request.body.contains('\n') && !request.body.contains(":null"));
            QCOMPARE(request.json().value(u"userId"_s).toString(), u"6F1B2C3D-0000-4000-8000-00000000ABCD"_s);
        }

        const QJsonObject image = sent[1].json();
        QCOMPARE(image.value(u"customSystemPrompt"_s).toString(), u"say \"hi\"\n"_s);
        const QByteArray base64 = image.value(u"imageBase64"_s).toString().toLatin1();
        QCOMPARE(QByteArray::fromBase64(base64, QByteArray::AbortOnBase64DecodingErrors), jpeg);
        QCOMPARE(base64.size() % 4, 0); // padded

        QCOMPARE(sent[3].json().keys(), (QStringList { u"selectedText"_s, u"userId"_s }));
        QCOMPARE(sent[3].json().value(u"selectedText"_s), QJsonValue(QString())); // required, so written empty
        const QJsonObject full = sent[4].json();
        QCOMPARE(full.value(u"selectedText"_s).toString(), u" x "_s); // no trimming
        QCOMPARE(full.value(u"customSystemPrompt"_s).toString(), u"  "_s); // a prompt of blanks is sent
        QCOMPARE(full.value(u"appContext"_s).toObject().keys(),
            (QStringList { u"appCategory"_s, u"appName"_s, u"bundleID"_s }));
    }

    // What a service can answer, down to broken and hostile replies: the explanation or the sentence the user sees
    // ("Decoding": a 2xx body that is not an answer), after one request; asked for events, the pieces as they come.
    void replies_data()
    {
        using R = StubService::Reply;
        using Stream = R::Stream;
        QTest::addColumn<R>("reply");
        QTest::addColumn<bool>("streamed");
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<QString>("shown");
        const auto row = [](const char* name, const R& reply, const QString& shown) {
            QTest::newRow(name) << reply << false << QStringList {} << shown;
        };
        const auto streamed = [](const char* name, const R& reply, const QStringList& pieces, const QString& shown) {
            QTest::newRow(name) << reply << true << pieces << shown;
        };
        const QString decoding = u"Decoding"_s, timedOut = u"The request timed out."_s;
        const QString tooLarge = u"The server's response was too large to show."_s;
        row("200 empty explanation", { 200, R"({"explanation":""})" }, QString());
        row("200 extra keys", { 200, R"({"explanation":"ok","n":{"k":[1]}})" }, u"ok"_s);
        row("array", { 200, R"(["explanation"])" }, decoding);
        row("missing", { 200, R"({"answer":"x"})" }, decoding);
        row("number", { 200, R"({"explanation":42})" }, decoding);
        row("html", { 200, "<html>maintenance</html>" }, decoding);
        row("199 has no body", { 199, {} }, u"Server error 199: "_s);
        row("300", { 300, "choose" }, u"Server error 300: choose"_s);
        // Redirects are said, not followed ({service} is the stub's address).
        R moved { 301, "moved" };
        moved.location = "https://new.example.org/v1/explain";
        row("301 to another host", moved,
            u"The service at {service} moved to https://new.example.org/v1/explain; "
            "update the service address."_s);
        R relative { 308, {} };
        relative.location = "/v2/explain";
        row("308 on the same host", relative,
            u"The service at {service} moved to {base}/v2/explain; update the service address."_s);
        row("302 naming no address", { 302, {} },
            u"The service at {service} answered that it moved (302) but named no new address; check the service "
            "address."_s);
        row("500 UTF-8", { 500, "überlastet" }, u"Server error 500: überlastet"_s);
        row("500 JSON is not parsed", { 500, R"({"explanation":"no"})" },
            uR"(Server error 500: {"explanation":"no"})"_s);
        row("500 invalid UTF-8", { 500, "bad \xff\xfe" }, u"Server error 500: (no body)"_s);
        // A short reply is shown whole, with its advice; a long one is cut to its first sentence.
        const QByteArray modelDown = "The language model at http://127.0.0.1:11434/v1 could not be reached: "
                                     "connection refused. Start Ollama or pass --upstream-url.";
        row("JSON error field, whole", { 502, R"({"error":")" + modelDown + R"("})" },
            u"Server error 502: "_s + QString::fromUtf8(modelDown));
        row("JSON error field, first sentence",
            { 503, R"({"error":"The model is busy. )" + QByteArray(200, 'w') + R"("})" },
            u"Server error 503: The model is busy."_s);
        row("JSON nested message", { 429, R"({"error":{"message":"Too many requests\nfrom you"}})" },
            u"Server error 429: Too many requests"_s);
        row("never-ending chunked reply", { 200, {}, "application/json", false, Stream::Endless }, timedOut);
        row("stall after the headers", { 200, {}, "application/json", false, Stream::StallAfterHeaders }, timedOut);
        row("reset mid-body",
            { 200, StubService::explanationBody(u"cut off"_s), "application/json", false, Stream::ResetMidBody },
            u"The server closed the connection before the answer was complete."_s);
        row("oversized chunked body",
            { 200, "{\"explanation\":\"", "application/octet-stream", false, Stream::Chunked,
                QuilloraAPIClient::maximumResponseSize + 1 },
            tooLarge);
        const QByteArray page = "<!DOCTYPE html><html><head><title>x</title><style>p{}</style></head><body>"
                                "<h1>Internal Server Error</h1><p>"
            + QByteArray(1 << 20, 'z') + "</p></body></html>";
        row("huge HTML error page", { 500, page, "text/html" }, u"Server error 500: Internal Server Error"_s);
        const QString huge(QuilloraAPIClient::maximumResponseSize - 100, u'a');
        row("huge answer under the limit", { 200, StubService::explanationBody(huge) }, huge);

        const auto delta = [](const QByteArray& text) { return "event: delta\ndata: {\"text\":\"" + text + "\"}\n\n"; };
        const QByteArray done = "event: done\ndata: {\"explanation\":\"Hello\"}\n\n";
        streamed("events: pieces, then the whole", StubService::paced({ delta("Hel"), delta("lo"), done }),
            { "Hel", "lo" }, u"Hello"_s);
        streamed("events: split anywhere, CRLF",
            StubService::paced({ "event: del", "ta\r\ndata: {\"text\":\"Hel\"}\r", "\n\r\n" + done }), { "Hel" },
            u"Hello"_s);
        streamed("events asked, answered at once", { 200, StubService::explanationBody(u"Whole"_s) }, {}, u"Whole"_s);
        streamed("events: an error after a piece",
            StubService::paced({ delta("Par"),
                "event: error\ndata: {\"status\":504,\"error\":\"The model stopped. Try again.\"}\n\n" }),
            { "Par" }, u"Server error 504: The model stopped. Try again."_s);
        streamed("events: broken off", StubService::paced({ delta("Par") }), { "Par" },
            u"The answer broke off before its end."_s);
        streamed("events: a malformed piece", StubService::paced({ delta("Par"), "event: delta\ndata: 5\n\n", done }),
            { "Par" }, decoding);
        streamed("events: silent after a piece", StubService::paced({ delta("Par"), done }, 3000), { "Par" }, timedOut);
        // The pieces before the limit come, and are not checked.
        streamed("events: more than the limit",
            StubService::paced(QByteArrayList(8, delta(QByteArray(512 * 1024, 'a'))), 0), {}, tooLarge);
    }
    void replies()
    {
        QFETCH(StubService::Reply, reply);
        QFETCH(bool, streamed);
        QFETCH(QStringList, pieces);
        QFETCH(QString, shown);
        const QUrl service = m_client->workerURL();
        shown.replace(u"{service}"_s, service.toString())
            .replace(u"{base}"_s, service.adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString());
        m_stub->setReply(reply);
        m_client->setTimeout(std::chrono::milliseconds(1000));
        QStringList received;
        const Outcome outcome = start(streamed ? m_client->explain(u"x"_s, {}, std::nullopt,
                                          [&received](const QString& piece) { received.append(piece.left(10)); })
                                               : m_client->explain(u"x"_s, {}, std::nullopt));
        QVERIFY(QTest::qWaitFor([&] { return outcome->has_value(); }, 15000));
        const ExplanationResult& result = **outcome;
        if (shown == u"Decoding"_s)
            QCOMPARE(result.error().kind, APIError::Kind::Decoding);
        else
            QCOMPARE(result.isSuccess() ? result.explanation() : result.error().description(), shown);
        QVERIFY(result.isSuccess() || !result.error().description().isEmpty()); // no failure reads as empty
        if (qstrcmp(QTest::currentDataTag(), "events: more than the limit") != 0)
            QCOMPARE(received, pieces);
        QCOMPARE(m_stub->requests().size(), 1); // never retried
        QCOMPARE(m_stub->requests().constFirst().headers.value("accept").startsWith("text/event-stream"), streamed);
        QCOMPARE(m_client->requestsInFlight(), 0);
    }
    // A connection opened ahead of a key's request is the one the request goes over, and nothing is sent ahead.
    void aConnectionOpenedAheadCarriesTheRequest()
    {
        int handshakes = 0;
        connect(m_client.get(), &QuilloraAPIClient::tlsHandshakeCompleted, this, [&handshakes] { ++handshakes; });
        m_client->connectAhead();
        QTRY_COMPARE(handshakes, 1);
        QCOMPARE(m_stub->requests().size(), 0);
        m_stub->replyWithExplanation(u"Warm."_s);
        QCOMPARE(run(m_client->explain(u"x"_s, {}, std::nullopt)).explanation(), u"Warm."_s);
        QCOMPARE(handshakes, 1);
    }

    // A request still in flight when its client goes away ends as cancelled; nothing waits on it any more.
    void requestsEndWithTheirClient()
    {
        m_stub->setReply({ 200, {}, {}, true });
        const Outcome outcome = start(m_client->explain(u"x"_s, {}, std::nullopt));
        QVERIFY(m_stub->waitForRequests(1));
        m_client.reset();
        QVERIFY(outcome->has_value());
        QCOMPARE((*outcome)->error().description(), u"The request was cancelled."_s);
    }

    // Failures below HTTP: a refused connection names the address and what to do; a certificate nothing vouches
    // for, in the network layer's words, before anything is sent; a peer that does not speak HTTP.
    void transportFailures()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        connect(&server, &QTcpServer::newConnection, &server, [&server] {
            QTcpSocket* socket = server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->write("SSH-2.0-OpenSSH_9.2\r\n\r\n"); });
        });
        const QUrl url(u"http://127.0.0.1:%1/"_s.arg(server.serverPort()));
        QuilloraAPIClient client(url, "t"), afterClose(url, "t");
        QCOMPARE(
            run(client.explain(u"x"_s, {}, std::nullopt)).error().description(), u"Invalid response from server."_s);
        server.close();
        afterClose.connectAhead(); // a connection tried ahead and refused changes nothing
        const APIError refused = run(afterClose.explain(u"x"_s, {}, std::nullopt)).error();
        QCOMPARE(refused.kind, APIError::Kind::Transport);
        QCOMPARE(refused.description(),
            u"Quillora could not reach its explanation service at %1 (nothing answers there). Start "
            "quillora-service, or choose a team's service in Quillora's settings."_s.arg(url.toString()));

        serve(StubService::Tls::Untrusted); // trusting the test CA does not cover a certificate it did not sign
        m_client->connectAhead();
        const APIError untrusted = run(m_client->explain(u"x"_s, {}, {})).error();
        QCOMPARE(untrusted.kind, APIError::Kind::Transport);
        QVERIFY2(untrusted.description().contains(u"SSL"_s), qPrintable(untrusted.description()));
        QuilloraAPIClient systemTrust(m_stub->url(), "test-token"); // nor does the system's trust store
        QVERIFY(!run(systemTrust.explain(u"secret selection"_s, {}, std::nullopt)).isSuccess());
        QCOMPARE(m_stub->requests().size(), 0);
    }

    // A request made while the token is still being read from the keyring waits for it, and then goes to the
    // service named with the token read; "Test" says in one sentence what the service made of an empty request.
    void heldRequestsAndServiceChecks()
    {
        m_client->holdRequests();
        const Outcome held = start(m_client->explain(u"x"_s, {}, std::nullopt));
        QTest::qWait(300);
        QCOMPARE(m_stub->requests().size(), 0);
        m_client->setService(m_stub->url(), "from-keyring");
        QTRY_VERIFY(held->has_value());
        QVERIFY((*held)->isSuccess());
        QCOMPARE(m_stub->requests().constFirst().headers.value("authorization"), "Bearer from-keyring");

        const QList<QPair<StubService::Reply, QString>> answers {
            { { 400, R"({"error":"The request has no selectedText."})" },
                u"The service answered and accepts the token."_s },
            { { 401, R"({"error":"The service token is not one this service accepts."})" },
                u"The service answered but refuses the token: The service token is not one this service accepts."_s },
            { { 404, "Not Found", "text/plain" },
                u"Something answered at this address, but not a Quillora service (HTTP 404)."_s },
        };
        for (const auto& [reply, sentence] : answers) {
            m_stub->enqueue(reply);
            const ServiceCheck check = QCoro::waitFor(m_client->check());
            QCOMPARE(check.sentence, sentence);
            QCOMPARE(check.works, reply.status == 400);
        }
        QCOMPARE(m_stub->requests().constLast().body, "{}"); // nothing for the model
    }

    // What a user types as a team's service address: made whole where that is plain, else refused with a reason.
    void addressesTyped()
    {
        const QList<QPair<QString, QString>> typed {
            { u" quillora.example.com "_s, u"https://quillora.example.com/v1/explain"_s },
            { u"https://quillora.example.com/"_s, u"https://quillora.example.com/v1/explain"_s },
            { u"https://example.com/team/v1/explain"_s, u"https://example.com/team/v1/explain"_s },
            { u"http://localhost:8787"_s, u"http://localhost:8787/v1/explain"_s },
            { u"https://quillora.example .com"_s, u"The address cannot contain spaces."_s },
            { u"https://me:secret@quillora.example.com"_s, u"Put the token in the token field, not in the address."_s },
            { u"https://example.com/api"_s,
                u"The address must end in /v1/explain, where the service takes requests."_s },
            { u"http://quillora.example.com"_s,
                u"The explanation service address must be an https:// URL; http:// is only for a service on this computer."_s },
        };
        for (const auto& [address, expected] : typed) {
            QString problem;
            const QUrl url = serviceUrlFromUserInput(address, &problem);
            QCOMPARE(problem.isEmpty() ? url.toString() : problem, expected);
        }
    }
};

QTEST_GUILESS_MAIN(ApiClientTest)
#include "tst_apiclient.moc"
