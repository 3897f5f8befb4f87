#include "api_request.h"

#include <utility>

#include "http.h"
#include "json.h"
#include "keychain.h"
#include "preferences.h"
#include "relay.h"
#include "session.h"

namespace corvalen {

namespace {

constexpr std::string_view kInvalidRequest = "Requête Corvalen invalide.";
constexpr std::string_view kInvalidJson = "Données JSON invalides.";
constexpr std::string_view kUnreachable = "Serveur injoignable. Vérifiez votre connexion et l’adresse du serveur.";
constexpr std::string_view kTooLarge = "La réponse du serveur est trop volumineuse.";
constexpr std::string_view kInterrupted = "La réponse du serveur a été interrompue.";
constexpr std::string_view kUnreadable = "Le serveur a renvoyé une réponse illisible.";
constexpr std::string_view kInvalidSession = "La session reçue est invalide.";
constexpr std::string_view kAccountChanged = "Le compte actif a changé.";

Failure message(std::string_view text) { return fail(std::string(text)); }

bool valid_method(std::string_view method) {
  return method == "GET" || method == "POST" || method == "PATCH" || method == "DELETE";
}

// Sign-in and first set-up hand out a session token; a query or a final "/"
// makes an ordinary request.
bool is_sign_in(std::string_view method, std::string_view path) {
  return method == "POST" && (path == "/api/v1/setup" || path == "/api/v1/auth/login");
}

bool is_sign_out(std::string_view method, std::string_view path, int status) {
  return method == "POST" && path == "/api/v1/auth/logout" && status == 200;
}

// The answer's "member" object's "id", when it is a text.
std::optional<std::string> member_id_of(const json::Value& answer) {
  const json::Value* member = answer.find("member");
  if (!member || !member->is_object()) return std::nullopt;
  const json::Value* id = member->find("id");
  if (!id || !id->is_string()) return std::nullopt;
  return id->as_string();
}

// {"status":N,"body":"<the answer's JSON as text>"}, written straight into
// one string: the answer may be 16 MiB.
std::string api_response(int status, std::string_view body_json) {
  std::string out;
  out.reserve(body_json.size() + body_json.size() / 8 + 32);
  out += "{\"status\":";
  out += std::to_string(status);
  out += ",\"body\":";
  json::quote_to(out, body_json);
  out += '}';
  return out;
}

// What a late answer becomes once the session it was sent for is gone.
std::string account_changed() {
  return api_response(401, json::ObjectWriter().string("message", kAccountChanged).finish());
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

bool valid_path(std::string_view path) {
  if (path.size() < 8 || path.size() > 4096) return false;
  if (path.substr(0, 8) != "/api/v1/") return false;
  if (path.find_first_of("\n\r#\\") != std::string_view::npos) return false;
  if (path.find("..") != std::string_view::npos) return false;
  std::string lowered = lower_ascii(path);
  return lowered.find("%2e") == std::string::npos && lowered.find("%2f") == std::string::npos;
}

std::string request_url(std::string_view origin, std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url;
  url.reserve(origin.size() + path.size());
  url.append(origin);
  for (char c : path) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) {
      url += '%';
      url += kHex[byte >> 4];
      url += kHex[byte & 0x0F];
    } else {
      url += c;
    }
  }
  return url;
}

Outcome<std::string> api_request(App& app, const ApiRequestArgs& args) {
  // The request as the page gave it.
  if (!valid_path(args.path) || !valid_method(args.method) || (args.body && args.body->size() > kApiBodyLimit))
    return message(kInvalidRequest);

  // The session this request is sent for.
  auto copy = credentials(*app.state);
  if (!copy) return fail(copy.error());

  // The request.
  const bool sign_in = is_sign_in(args.method, args.path);
  HttpRequest request;
  request.method = args.method;
  request.url = request_url(copy->server_url, args.path);
  request.headers.emplace_back("Idempotency-Key", args.idempotency_key);
  request.timeout = app.timing.api_timeout;
  if (args.body) {
    auto value = json::parse(*args.body);
    if (!value) return message(kInvalidJson);
    if (sign_in) {
      if (!value->is_object()) return message(kInvalidJson);
      // The server hands the token to the native side only when asked.
      value->set("native", json::Value::boolean(true));
    }
    request.body = json::write(*value);
    request.headers.emplace_back("Content-Type", "application/json");
  }
  request.bearer = copy->token;

  // Send, and read the whole answer whatever its status.
  std::string buffer;
  bool too_large = false;
  HttpHandlers handlers;
  handlers.on_body = [&](std::string_view piece) {
    if (piece.size() > kApiAnswerLimit - buffer.size()) {
      too_large = true;
      return false;
    }
    buffer.append(piece);
    return true;
  };
  HttpResult result = app.state->api_client->perform(request, handlers);
  if (too_large) return message(kTooLarge);
  switch (result.outcome) {
    case HttpOutcome::Complete:
      break;
    case HttpOutcome::NoAnswer:
      return message(kUnreachable);
    case HttpOutcome::BodyFailed:
    case HttpOutcome::Stopped:
      return message(kInterrupted);
  }
  auto parsed = json::parse(buffer);
  if (!parsed) return message(kUnreadable);
  buffer = std::string();
  json::Value answer = std::move(*parsed);
  const int status = result.status;

  if (sign_in) {
    // A new session.
    if (status >= 200 && status <= 299) {
      json::Value* token_value = answer.is_object() ? answer.find("token") : nullptr;
      if (!token_value || !token_value->is_string()) return message(kInvalidSession);
      std::string token = std::move(token_value->as_string());
      answer.erase("token");

      // The token belongs to the server that issued it: it is stored under
      // that origin even when the address changed meanwhile.
      bool persistent =
          app.tasks.blocking([&] { return write_stored_token(app.keychain, copy->server_url, token); }).value_or(false);

      // Paired with another server's address, the token would be sent to
      // that server: a sign-in that finishes after the address changed is
      // not installed, and the page hears that the account changed.
      {
        auto record = app.state->credentials_lock.lock();
        if (!record) return fail(std::string(kSessionUnavailable));
        if ((*record)->server_url != copy->server_url) return account_changed();
      }
      abort_events(app);
      {
        auto record = app.state->credentials_lock.lock();
        if (!record) return fail(std::string(kSessionUnavailable));
        Credentials& live = **record;
        if (live.server_url != copy->server_url) return account_changed();
        live.token = std::move(token);
        live.persistent = persistent;
        live.member_id = member_id_of(answer);
        live.local = false;
        if (auto saved = save_preferences(*app.state, live); !saved) return fail(saved.error());
      }
      app.shell.emit(kSessionChanged, "null");
    }
  } else {
    // The answer counts only for the session it was sent for.
    auto record = app.state->credentials_lock.lock();
    if (!record) return fail(std::string(kSessionUnavailable));
    Credentials& live = **record;
    if (live.server_url != copy->server_url || live.token != copy->token) return account_changed();
    // The member as the server knows it now.
    if (args.path == "/api/v1/me" && status == 200) {
      live.member_id = member_id_of(answer);
      if (auto saved = save_preferences(*app.state, live); !saved) return fail(saved.error());
    }
  }

  // The server no longer knows this session.
  if (status == 401 || is_sign_out(args.method, args.path, status)) {
    if (auto forgotten = forget_if_unchanged(app, *copy); !forgotten) return fail(forgotten.error());
  }

  return api_response(status, json::write(answer));
}

}  // namespace corvalen
