// The dispatcher's cloud account operations: storing the cloud address, the browser login with
// its pending state, the account, taking up a stored login, signing out, and the two views of
// the hosted model list. Each takes the operation's arguments (an object; anything else reads
// as one without members) and returns its reply, or throws the error whose message the
// interface shows. None emits an event.
//
// The browser login: "cloudLogin" asks the cloud for a login request and keeps the one pending
// login (origin, request id, verifier) in memory; the interface opens the returned address in
// the browser and polls "cloudLoginPoll", which exchanges the request for the token once the
// website has confirmed it. The pending login is a process-wide slot behind its own lock, held
// only to copy, replace or empty it and never during a request.
//
// Threads: every function may be called from any thread; they block while the cloud and the
// credential store answer.
#pragma once

#include "support/json.h"

namespace vantory {

// "configureCloud" {url}: checks and stores the address; {"url", "connected"}.
Json configure_cloud_operation(const Json& args);
// "cloudLogin" {uiLocale}: {"url": the confirmation page, "code", "expiresAt"}.
Json cloud_login_operation(const Json& args);
// "cloudLoginPoll": {"pending": true} until confirmed, then the account view.
Json cloud_login_poll_operation(const Json& args);
// "cloudAccount": the account view.
Json cloud_account_operation(const Json& args);
// "cloudAuthorize": the account view after reading the stored login afresh unless a token is
// cached.
Json cloud_authorize_operation(const Json& args);
// "cloudDisconnect": signs out here (the stored login, its cache entry and the pending login go
// first), then revokes the token at the cloud; {"url", "connected": false}.
Json cloud_disconnect_operation(const Json& args);
// "cloudAgentModels": the hosted model list as the cloud sent it.
Json cloud_agent_models_operation(const Json& args);
// "listModels": [the list's "model"] while the list is enabled, else [].
Json list_models_operation(const Json& args);

// Empties the pending login and the token cache, as a restart does.
void forget_cloud_login_state();

} // namespace vantory
