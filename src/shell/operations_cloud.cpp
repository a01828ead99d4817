// The cloud account operations: the services answer from the call's arguments alone.
#include "services/cloud_operations.h"
#include "shell/operations.h"

namespace vantory {

// The functions here have the `OperationBody` signature and narrow the call to its arguments. The
// common fields, such as `ui_locale` and `stop`, are not passed on, so a stop request does not
// reach the service through them.
Json configure_cloud_dispatch(const OperationCall& call) {
  return configure_cloud_operation(call.args);
}

Json cloud_login_dispatch(const OperationCall& call) {
  return cloud_login_operation(call.args);
}

Json cloud_login_poll_dispatch(const OperationCall& call) {
  return cloud_login_poll_operation(call.args);
}

Json cloud_account_dispatch(const OperationCall& call) {
  return cloud_account_operation(call.args);
}

Json cloud_authorize_dispatch(const OperationCall& call) {
  return cloud_authorize_operation(call.args);
}

Json cloud_disconnect_dispatch(const OperationCall& call) {
  return cloud_disconnect_operation(call.args);
}

Json cloud_agent_models_dispatch(const OperationCall& call) {
  return cloud_agent_models_operation(call.args);
}

// As above, arguments that were not an object arrive here as an empty object.
Json list_models_dispatch(const OperationCall& call) {
  return list_models_operation(call.args);
}

} // namespace vantory
