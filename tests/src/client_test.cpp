// The client against a stub daemon on the real socket channel: the requests it sends, what it
// prints of canned answers and events, and its failures; and against no daemon at all.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/cli.h"
#include "src/client.h"
#include "src/codec/codec.h"
#include "src/types/argv.h"
#include "src/types/debug_text.h"
#include "src/util/channel.h"
#include "tests/src/codec/wire_text.h"
#include "sys/ipc.h"
#include "sys/threads.h"

namespace lumvik {
// Failures print their diagnostic text.
void PrintTo(const Error& error, std::ostream* out) { *out << fmt::format("{}", debug(error)); }
}  // namespace lumvik

namespace lumvik::client {
namespace {
namespace client_test {

using Bytes = std::vector<std::uint8_t>;

// One request as the stub received it.
struct Received {
  Bytes payload;
  // Set from the presence of a reply handle in the message. Commands go out without one, queries
  // and script state requests with one.
  bool reply_wanted = false;
  // Set when the message brought an event port, which is how a subscriber is told from a client
  // that waits for one answer.
  bool carries_port = false;
};

// What the stub does with a request: the answer to a request that wants one, the events for a
// subscriber (then it lets the port go unless `keep_port`).
struct Script {
  // Without a value the reply handle is dropped unanswered at the end of the loop turn, and the
  // waiting client reports that the peer has exited.
  std::optional<Bytes> reply;
  std::vector<Bytes> events = {};
  // When true the stream stays open on the stub's side, so the client has to end the subscription
  // for a reason of its own, such as a bad event or a closed output.
  bool keep_port = false;
};

Script answering(std::optional<Bytes> reply) { return Script{std::move(reply), {}, false}; }
Script streaming(std::vector<Bytes> events, bool keep_port) { return Script{std::nullopt, std::move(events), keep_port}; }

// The process id keeps test programs that run side by side apart, and the counter keeps the stubs
// of one program apart. Reusing a name could connect a client to the wrong stub.
std::string unique_name() {
  static std::atomic<int> next{0};
  return fmt::format("lumvik-client-test-{}-{}", ::getpid(), next++);
}

// A daemon that records each request and answers from its script.
class StubDaemon {
 public:
  // The environment variable leads the client to this stub, so it has to stay set for as long as
  // the test runs commands. The service and the channel are in place before the thread starts,
  // because serve() uses them at once. The thread holds `this`, so the stub must stay at one
  // address.
  explicit StubDaemon(Script script) : name_(unique_name()), script_(std::move(script)) {
    ::setenv("LUMVIK_MACH_SERVICE", name_.c_str(), 1);
    auto service = sys::ipc::register_service(name_);
    if (!service) throw std::runtime_error(service.error().text());
    service_ = std::make_shared<sys::ipc::Service>(std::move(*service));
    auto [tx, rx] = util::make_channel<Received>();
    received_ = std::make_unique<util::Receiver<Received>>(std::move(rx));
    // The sender moves into the thread's closure while the receiver stays with the stub, so
    // records cross to the test thread through the channel and need no lock of their own.
    auto thread = sys::spawn_thread("stub daemon", [this, tx = std::move(tx)] { serve(tx); });
    if (!thread) throw std::runtime_error("no thread");
    thread_ = std::move(*thread);
  }
  ~StubDaemon() {
    // Closing comes before joining: serve() returns only when a receive fails on a closed service,
    // so a join on an open one would wait forever.
    service_->close();
    if (thread_.joinable()) thread_.join();
    ::unsetenv("LUMVIK_MACH_SERVICE");
    // The name is this stub's alone: its lock file goes with it.
    std::error_code ignored;
    // The overload with an error code is used because an exception leaving a destructor would end
    // the program. A lock file that is already gone is no problem.
    std::filesystem::remove(service_->path().string() + ".lock", ignored);
  }

  // Takes the oldest record not yet read, so several calls give the requests in the order they
  // arrived. A command that wants no reply may return before the stub has seen it, which is why
  // tests take the record from the channel and not from a shared field.
  Received next() {
    auto got = received_->receive();
    if (!got) throw std::runtime_error("the stub ended");
    return std::move(*got);
  }

 private:
  void serve(const util::Sender<Received>& tx) {
    while (true) {
      auto message = service_->receive();
      // A failed receive ends the loop only once the service is closed. After any other failure
      // the stub goes on to the next message.
      if (!message) {
        if (service_->closed()) return;
        continue;
      }
      // The record goes out before the answer, so it is already queued when a client that waits
      // for a reply returns. It also has to note the reply handle before the next line moves it
      // away.
      tx.send(Received{message->payload, message->reply.has_value(), message->port.has_value()});
      // Sending consumes the handle, hence the move. The outcome of the send is ignored, since the
      // tests judge what the client reports.
      if (message->reply && script_.reply) std::move(*message->reply).send(*script_.reply, [](auto) {});
      if (message->port) {
        // Failed sends are ignored: some tests make the client leave in the middle of the stream.
        for (const Bytes& event : script_.events) (void)service_->send_event(*message->port, event);
        // Letting the port go is the end of the stream for the client, which then returns success.
        if (!script_.keep_port) service_->release_event_port(*message->port);
      }
    }
  }

  std::string name_;
  Script script_;
  std::shared_ptr<sys::ipc::Service> service_;
  std::unique_ptr<util::Receiver<Received>> received_;
  std::thread thread_;
};

ActiveState on_display(std::uint32_t id) {
  ActiveState active;
  active.display_id = id;
  return active;
}

// value() throws when the encoder fails, so a broken canned answer stops the test instead of
// reaching the client as odd bytes.
Bytes response_bytes(const Response& response) { return codec::encode_response(response).value(); }
Bytes event_bytes(const StateEvent& event) { return codec::encode_state_event(event).value(); }

// Builds the request through the real command line parser, with the program name put in front, so
// the tests also cover the way from words to request. client_request gives an optional holding a
// result, and the two stars at the end go through both. Use it for words that give a request;
// state_request_for keeps the failure.
ClientRequest request_for(std::vector<std::string> words) {
  words.insert(words.begin(), "lumvik");
  auto parsed = cli::parse_command_line(words);
  EXPECT_TRUE(parsed.has_value());
  auto request = client_request(*parsed->subcommand);
  EXPECT_TRUE(request && *request);
  return **request;
}

std::string hex(const Bytes& bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Standard output for one call: what the client printed.
class Output {
 public:
  // tmpfile gives a file without a lasting name that disappears when it is closed, so nothing is
  // left behind.
  Output() : file_(std::tmpfile()) {}
  ~Output() { std::fclose(file_); }
  std::FILE* get() const { return file_; }
  // Flushes what is still buffered, then reads from the start. Call it after the client has
  // returned, because reading moves the position that writes would use.
  std::string text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    // The character is kept as an int so that a byte 0xff is not taken for EOF.
    for (int c; (c = std::fgetc(file_)) != EOF;) out += static_cast<char>(c);
    return out;
  }

 private:
  std::FILE* file_;
};

TEST(Client, WithoutADaemon) {
  ::setenv("LUMVIK_MACH_SERVICE", unique_name().c_str(), 1);
  // The name is fresh and no stub registers it, so looking up the daemon has to fail.
  EXPECT_EQ(run_client_command(request_for({"send-cmd", "window", "focus", "east"})).error(),
            Error::generic("lumvik is not running"));
  EXPECT_EQ(run_client_command(request_for({"query", "active"})).error(), Error::generic("lumvik is not running"));
  // A bad word is reported before the daemon is looked for.
  const auto bad = run_client_command(request_for({"send-cmd", "window", "focus", "up-ish"}));
  ASSERT_FALSE(bad.has_value());
  // Both failures are of the same kind, so the payload is what shows that the word was refused
  // first. The word passes request_for and fails inside run_client_command.
  EXPECT_EQ(bad.error().kind(), Error::Kind::Generic);
  EXPECT_NE(bad.error().payload(), "lumvik is not running");
  ::unsetenv("LUMVIK_MACH_SERVICE");
}

TEST(Client, RequestBytes) {
  const Response active{Response::Query{QueryAnswer{QueryAnswer::Active{ActiveState{}}}}};
  const Response written{Response::ScriptState{ScriptStateReply{ScriptStateReply::Write{}}}};
  struct Case {
    std::vector<std::string> words;
    std::string_view bytes;  // as the daemon receives them
    bool reply_wanted;
  };
  // The extra word after quit leaves no trace in the bytes, and --json changes nothing in the
  // request because printing is the client's affair. Removing a key is a write whose value is nil
  // (c0). In the notation 81 opens a map of one entry and a7 announces seven bytes of text, here
  // "Command".
  const std::vector<Case> cases = {
      {{"send-cmd", "quit", "now"}, R"(81 a7 "Command" a4 "quit")", false},
      {{"showmenu"}, R"(81 a7 "Command" 81 a8 "menu_bar" c3)", false},
      {{"send-cmd", "desktop", "focus", "east"},
       R"(81 a7 "Command" 81 a7 "desktop" 81 a5 "focus" 81 a9 "direction" 82 a9 "direction" a4 "east" a7 "display" c0)",
       false},
      {{"state", "remove", "k"},
       R"(81 ab "ScriptState" 81 a5 "Write" 83 a3 "key" a1 "k" a5 "value" c0 a8 "expected" a8 "anything")", true},
      {{"query", "active"}, R"(81 a5 "Query" a6 "active")", true},
      {{"query", "active", "--json"}, R"(81 a5 "Query" a6 "active")", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.words, " ")));
    // The canned answer has to suit the request, since a script request refuses a query answer.
    // For the commands it is not used, as they bring no reply handle.
    StubDaemon daemon(answering(response_bytes(c.words[0] == "state" ? written : active)));
    Output out;
    ASSERT_TRUE(run_client_command(request_for(c.words), out.get()).has_value());
    const Received got = daemon.next();
    EXPECT_EQ(got.payload, lumvik::testing::wire(c.bytes)) << hex(got.payload);
    EXPECT_EQ(got.reply_wanted, c.reply_wanted);
    EXPECT_FALSE(got.carries_port);
  }
}

// Returns the inner result unopened, so a test can look at the failure of an argument. It stops
// before run_client_command and needs no daemon.
Result<ClientRequest> state_request_for(std::vector<std::string> words) {
  words.insert(words.begin(), {"lumvik", "state"});
  return *client_request(*cli::parse_command_line(words)->subcommand);
}

// Unpacks the write from its three layers. value() and std::get throw on a failed request or
// another kind of request, so a wrong shape fails the test.
ScriptStateWrite write_of(const Result<ClientRequest>& request) {
  return std::get<ScriptStateRequest::Write>(
             std::get<ClientRequest::ScriptState>(request.value().value).request.value)
      .write;
}

TEST(Client, ScriptStateArgumentsAreReadBeforeAnythingIsSent) {
  ::setenv("LUMVIK_MACH_SERVICE", unique_name().c_str(), 1);
  const ScriptValue five{ScriptValue::Int{5}};
  EXPECT_EQ(write_of(state_request_for({"set", "k", "1.5"})),
            (ScriptStateWrite{"k", ScriptValue{ScriptValue::Float{1.5}}, Expected{Expected::Anything{}}}));
  // White space around the JSON is accepted, and of two equal keys the later wins: "b" is first 1
  // and ends as the list [true].
  EXPECT_EQ(write_of(state_request_for({"set", "k", " {\"b\":1,\"b\":[true]}\r\n\t "})),
            (ScriptStateWrite{"k",
                              ScriptValue{ScriptValue::Map{{{"b", ScriptValue{ScriptValue::List{
                                                                       {ScriptValue{ScriptValue::Bool{true}}}}}}}}},
                              Expected{Expected::Anything{}}}));
  // In cas a bare "-" means no value. As EXPECTED it asks that nothing is stored; as the new
  // value, in the next case, it removes the key.
  EXPECT_EQ(write_of(state_request_for({"cas", "k", "-", "5"})),
            (ScriptStateWrite{"k", five, Expected{Expected::Exactly{std::nullopt}}}));
  EXPECT_EQ(write_of(state_request_for({"cas", "k", "5", "-"})),
            (ScriptStateWrite{"k", std::nullopt, Expected{Expected::Exactly{five}}}));
  // JSON null is a stored value and differs from "-", and a text consisting of a dash has to be
  // given in JSON quotes.
  EXPECT_EQ(write_of(state_request_for({"cas", "k", "null", "\"-\""})),
            (ScriptStateWrite{"k", ScriptValue{ScriptValue::Str{"-"}},
                              Expected{Expected::Exactly{ScriptValue{ScriptValue::Null{}}}}}));
  // Failures name the argument; EXPECTED is read first. Nothing is looked up or sent: no
  // daemon runs under this name.
  EXPECT_EQ(state_request_for({"set", "k", "abc"}).error(),
            Error::invalid_input("\"abc\" is not JSON: expected value at line 1 column 1"));
  // The dash has no special meaning for set. It is read as the start of a number that breaks off.
  EXPECT_EQ(state_request_for({"set", "k", "-"}).error(),
            Error::invalid_input("\"-\" is not JSON: EOF while parsing a value at line 1 column 1"));
  // Both arguments are bad here, and the message speaks of "[1". With a good EXPECTED, the next
  // case reaches the second argument and shows its tab escaped.
  EXPECT_EQ(state_request_for({"cas", "k", "[1", "x\ty"}).error(),
            Error::invalid_input("\"[1\" is not JSON: EOF while parsing a list at line 1 column 2"));
  EXPECT_EQ(state_request_for({"cas", "k", "1", "x\ty"}).error(),
            Error::invalid_input("\"x\\ty\" is not JSON: expected value at line 1 column 1"));
  EXPECT_EQ(state_request_for({"set", "k", "1 2"}).error(),
            Error::invalid_input("\"1 2\" is not JSON: trailing characters at line 1 column 3"));
  // A key is text: other bytes are refused before anything is sent.
  for (const char* operation : {"get", "remove"}) {
    EXPECT_EQ(state_request_for({operation, "k\xff"}).error(),
              Error::invalid_input("the key \"k\\x{ff}\" is not UTF-8 text"));
  }
  // 128 nested lists are the deepest accepted value. With 129 the reader stops at the last opening
  // bracket, which is column 129.
  EXPECT_EQ(state_request_for({"set", "k", std::string(128, '[') + std::string(128, ']')}).has_value(), true);
  EXPECT_EQ(state_request_for({"set", "k", std::string(129, '[') + std::string(129, ']')}).error().payload().find(
                "recursion limit exceeded at line 1 column 129") != std::string::npos,
            true);
  ::unsetenv("LUMVIK_MACH_SERVICE");
}

TEST(Client, AnswersAndTheirFailures) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::optional<Bytes> reply;
    // An empty initializer means success.
    Result<void> outcome;
    // Stays empty in the failing cases: an error is returned to the caller and does not appear in
    // the output.
    std::string printed;
  };
  // An answer has to belong to the family of the request, query or script state, or it is reported
  // as unexpected with its debug text. The byte c1 is one that MessagePack leaves unused, so it
  // can't decode as anything.
  const std::vector<Case> cases = {
      {"active", {"query", "active"},
       response_bytes(Response{Response::Query{QueryAnswer{QueryAnswer::Active{on_display(1)}}}}), {},
       R"({"desktop_number":null,"display_id":1,"focused_app_name":null,"focused_bundle_id":null,)"
       R"("focused_window_id":null,"focused_window_title":null,"native_workspace_id":null,)"
       R"("virtual_workspace_number":null})"
       "\n"},
      // The answer's kind is not compared with the kind asked for.
      {"another kind", {"query", "active"},
       response_bytes(Response{Response::Query{QueryAnswer{QueryAnswer::OnScreen{}}}}), {}, "[]\n"},
      {"daemon error", {"query", "desktops"}, response_bytes(Response{Response::Error{"boom"}}),
       std::unexpected(Error::generic("boom")), ""},
      {"unexpected", {"query", "desktops"}, response_bytes(Response{Response::Applied{}}),
       std::unexpected(Error::generic("unexpected response: Applied([])")), ""},
      {"script reply to a query", {"query", "state"},
       response_bytes(Response{Response::ScriptState{ScriptStateReply{ScriptStateReply::Value{}}}}),
       std::unexpected(Error::generic("unexpected response: ScriptState(Value(None))")), ""},
      {"get", {"state", "get", "k"},
       response_bytes(Response{Response::ScriptState{ScriptStateReply{ScriptStateReply::Value{}}}}), {},
       "{\"value\":null}\n"},
      {"query reply to a script request", {"state", "get", "k"},
       response_bytes(Response{Response::Query{QueryAnswer{QueryAnswer::OnScreen{}}}}),
       std::unexpected(Error::generic("unexpected response: Query(OnScreen([]))")), ""},
      {"undecodable", {"state", "get", "k"}, Bytes{0xc1},
       std::unexpected(Error::generic("the message did not decode as the expected type")), ""},
      {"no answer", {"query", "active"}, std::nullopt, std::unexpected(Error::generic("the peer has exited")), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StubDaemon daemon(answering(c.reply));
    Output out;
    EXPECT_EQ(run_client_command(request_for(c.words), out.get()), c.outcome);
    EXPECT_EQ(out.text(), c.printed);
  }
}

// SIGPIPE is ignored because writing to a pipe without a reader would otherwise kill the test
// program. Ignored, it turns into a write error the client can return.
TEST(Client, AnAnswerThatCannotBePrintedIsAnIoError) {
  ::signal(SIGPIPE, SIG_IGN);
  StubDaemon daemon(answering(response_bytes(Response{Response::Query{QueryAnswer{QueryAnswer::OnScreen{}}}})));
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  // The stream is buffered and the answer is short, so the error shows only on a flush. The client
  // has to flush before it returns for the outcome below to be an IO error.
  std::FILE* out = ::fdopen(ends[1], "w");
  const auto outcome = run_client_command(request_for({"query", "on-screen"}), out);
  std::fclose(out);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind(), Error::Kind::IO);
}

// Covers three ways a stream ends: the daemon lets go, an event can't be read, and the output is
// closed. The first and the last count as success.
TEST(Client, Subscription) {
  ::signal(SIGPIPE, SIG_IGN);
  const Bytes display = event_bytes(StateEvent{StateEvent::DisplayChanged{1}});
  const Bytes title = event_bytes(StateEvent{StateEvent::WindowTitleChanged{5, "x"}});
  {
    SCOPED_TRACE("the daemon lets go after two events");
    StubDaemon daemon(streaming({display, title}, false));
    Output out;
    EXPECT_TRUE(run_client_command(request_for({"subscribe"}), out.get()).has_value());
    EXPECT_EQ(out.text(),
              "{\"display_id\":1,\"event\":\"display_changed\"}\n"
              "{\"event\":\"window_title_changed\",\"title\":\"x\",\"window_id\":5}\n");
    const Received got = daemon.next();
    // The request itself is the plain Subscribe value. The port travels beside the payload, and no
    // reply is asked for.
    EXPECT_EQ(got.payload, codec::encode_request(Request{Request::Subscribe{}}).value());
    EXPECT_TRUE(got.carries_port);
    EXPECT_FALSE(got.reply_wanted);
  }
  {
    SCOPED_TRACE("an event that does not decode");
    // The port is kept, so the failure can come only from the second event. The first is already
    // printed by then, which shows that events are handled one at a time.
    StubDaemon daemon(streaming({display, Bytes{0xc1}}, true));
    Output out;
    EXPECT_EQ(run_client_command(request_for({"subscribe", "--json"}), out.get()),
              std::unexpected(Error::generic("the message did not decode as the expected type")));
    EXPECT_EQ(out.text(), "{\"display_id\":1,\"event\":\"display_changed\"}\n");
  }
  {
    SCOPED_TRACE("the reader went away");
    // The port is kept here too, so the failing write is what ends the client.
    StubDaemon daemon(streaming({display}, true));
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    std::FILE* out = ::fdopen(ends[1], "w");
    // A closed output is a normal end for a subscriber, while the same condition is an IO error
    // for a single answer.
    EXPECT_TRUE(run_client_command(request_for({"subscribe"}), out).has_value());
    std::fclose(out);
  }
}

}  // namespace client_test
}  // namespace
}  // namespace lumvik::client
