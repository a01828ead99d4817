/*
 * Checks how the cloud's model list and a project's saved choice combine into a model, an effort
 * and the request parameters. The first tests call the selection rules directly on JSON values;
 * the fixture tests go through the fake cloud and the project's choice file, up to the options,
 * settings and list operations. A change is written only if the rules yield exactly what was asked
 * for, while an unreadable or outdated choice falls back to the list's defaults. Many expected
 * values are exact JSON texts, so member order and nulls count as well.
 */
#include "services/cloud_fixture.h"
#include "services/cloud_operations.h"
#include "services/hosted_models.h"

#include "store/project.h"
#include "support/error.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

using testing::CloudTest;
using testing::error_of;
using testing::read_file;
using testing::write_file;

// The list of the examples: "a" with two efforts, "b" without, "b" the default.
const Json kList = Json::parse(R"({"enabled":true,"models":[
    {"id":"a","name":"Model A","reasoning":{"supportedEfforts":["low","high"],"defaultEffort":"low"}},
    {"id":"b","name":"Model B"}],"model":"b","priceVersion":"p1","catalogVersion":9})");

// A copy of `kList` with `member` replaced by `value`.
Json list_with(const std::string& member, Json value) {
  // Works on a copy because `kList` is shared by the tests. A member the list lacks would be
  // added.
  Json list = kList;
  list[member] = std::move(value);
  return list;
}

// Gives "model/effort", with "-" for no effort, or "error: " and the message, so that one table
// can hold both outcomes.
std::string selected(const Json& list, const Json& saved) {
  try {
    HostedModelSelection selection = select_hosted_model(list, saved);
    return selection.model + "/" + selection.effort.value_or("-");
  } catch (const Error& error) {
    return "error: " + error.message();
  }
}

// The model is the saved one if offered, else the list's default if offered, else the first
// record. The effort is then settled for that model: the saved one if supported, else the model's
// default if that is a text, else none.
TEST(SelectHostedModel, FollowsTheSavedChoiceWhereTheListOffersIt) {
  struct Case {
    const char* name;
    Json list;
    Json saved;
    std::string expected;
  };
  // With "c" saved, the choice falls to "b", and the saved "high" goes too because "b" has no
  // efforts. With default "z" nothing matches, so the first record gives "a/low". A text in place
  // of the effort list supports nothing, so "high" is dropped for "mid", although no list confirms
  // "mid". Integer 1 must not match 1.0, even though the JSON library's own comparison calls them
  // equal; the result is therefore "first".
  const Case cases[] = {
      {"no choice", kList, Json::object(), "b/-"},
      {"unsupported effort", kList, {{"model", "a"}, {"effort", "medium"}}, "a/low"},
      {"supported effort", kList, {{"model", "a"}, {"effort", "high"}}, "a/high"},
      {"effort not a text", kList, {{"model", "a"}, {"effort", 5}}, "a/low"},
      {"model no longer offered", kList, {{"model", "c"}, {"effort", "high"}}, "b/-"},
      {"default not offered either", list_with("model", "z"), Json::object(), "a/low"},
      {"efforts not a list",
       list_with("models", Json::parse(R"([{"id":"x",
           "reasoning":{"supportedEfforts":"high","defaultEffort":"mid"}}])")),
       {{"effort", "high"}},
       "x/mid"},
      {"no default effort",
       list_with("models", Json::parse(R"([{"id":"x",
           "reasoning":{"supportedEfforts":["high"],"defaultEffort":1}}])")),
       {{"effort", "low"}},
       "x/-"},
      {"no model list",
       Json::parse(R"({"enabled":true,"model":"m","name":"M"})"),
       {{"model", "a"}, {"effort", "high"}},
       "m/-"},
      {"no model list nor text model", Json::parse(R"({"enabled":true,"model":3})"), Json::object(),
       "error: 模型配置无效"},
      {"enabled as a text", list_with("enabled", "true"), Json::object(),
       "error: 模型服务尚未就绪"},
      {"enabled missing", Json::parse(R"({"models":[{"id":"a"}]})"), Json::object(),
       "error: 模型服务尚未就绪"},
      {"empty model list", list_with("models", Json::array()), Json::object(),
       "error: 暂无可用模型"},
      // A missing id equals a missing saved model (both read as null).
      {"record without id", list_with("models", Json::parse(R"([{"id":"a"},{"name":"n"}])")),
       Json::object(), "error: 模型配置无效"},
      {"numeric id",
       list_with("models", Json::parse(R"([{"id":1}])")),
       {{"model", 1}},
       "error: 模型配置无效"},
      {"integer and float ids differ",
       list_with("models", Json::parse(R"([{"id":"first"},{"id":1.0}])")),
       {{"model", 1}},
       "first/-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(selected(c.list, c.saved), c.expected);
  }
}

class HostedModels : public CloudTest {
protected:
  void SetUp() override {
    CloudTest::SetUp();
    // Each test starts from the example list; a test that needs another one replaces it before its
    // first call.
    cloud.set_models(kList);
  }

  // Initialized after the base class but before `SetUp` runs. It must stay declared above
  // `choice_file`, whose path is built from it.
  std::string project_id = new_project("Hosted")["id"].get<std::string>();
  // Only the path is made here. The file appears when a change is accepted or a test writes it.
  std::filesystem::path choice_file = project_dir(project_id) / "hosted-agent.json";

  // Returns the option records as they stand after the change. A refusal is thrown, so the tests
  // of refusals wrap this in `error_of`.
  Json change(const std::string& config_id, const std::string& value) {
    return hosted_agent_config_options(project_id, HostedConfigChange{config_id, value});
  }
};

const std::string kModelOptions =
    R"([{"value":"a","name":"Model A"},{"value":"b","name":"Model B"}])";

TEST_F(HostedModels, AChangeTheRulesDoNotYieldIsRefusedAndNothingIsWritten) {
  // "c" is not offered, so the rules would yield "b". That differs from the request, and the
  // change is refused instead of saving another model.
  EXPECT_EQ(error_of([&] { change("model", "c"); }), "此模型不支持该设置");
  EXPECT_FALSE(std::filesystem::exists(choice_file));

  Json records = change("model", "a");
  // Only the model was asked for, yet the effort is stored too: "low" is the default of "a".
  EXPECT_EQ(read_file(choice_file), "{\n  \"model\": \"a\",\n  \"effort\": \"low\"\n}");
  EXPECT_EQ(records.dump(),
            R"([{"id":"model","category":"model","type":"select","name":"Model",)"
            R"("currentValue":"a","options":)" +
                kModelOptions +
                R"(},{"id":"effort","category":"thought_level","type":"select",)"
                R"("name":"Reasoning","currentValue":"low","options":)"
                R"([{"value":"low","name":"low"},{"value":"high","name":"high"}]}])");

  // Every refusal below must leave these bytes as they are.
  const std::string saved = read_file(choice_file);
  struct Refused {
    std::string config_id;
    std::string value;
    std::string expected;
  };
  // "medium" would become "low" under the rules, so it is refused like the unknown model. Setting
  // names are matched exactly, so "Model" is as unknown as "temperature" and gets the other
  // message.
  const Refused refused[] = {
      {"model", "c", "此模型不支持该设置"}, {"effort", "medium", "此模型不支持该设置"},
      {"effort", "", "此模型不支持该设置"}, {"temperature", "1", "未知模型设置"},
      {"Model", "a", "未知模型设置"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.config_id + "=" + r.value);
    EXPECT_EQ(error_of([&] { change(r.config_id, r.value); }), r.expected);
    EXPECT_EQ(read_file(choice_file), saved);
  }

  // The reasoning selector is the second record, after the model's.
  EXPECT_EQ(change("effort", "high")[1]["currentValue"], "high");
  EXPECT_EQ(read_file(choice_file), "{\n  \"model\": \"a\",\n  \"effort\": \"high\"\n}");
  // A model without efforts stores none, and the reasoning selector goes.
  Json records_b = change("model", "b");
  // The earlier "high" is not kept for a later return to "a".
  EXPECT_EQ(read_file(choice_file), "{\n  \"model\": \"b\",\n  \"effort\": null\n}");
  EXPECT_EQ(records_b.size(), 1u);
  // "low" is valid for "a", but the saved model is now "b", which supports no effort.
  EXPECT_EQ(error_of([&] { change("effort", "low"); }), "此模型不支持该设置");
}

TEST_F(HostedModels, OptionsWithoutAChangeFollowTheSavedChoice) {
  write_file(choice_file, R"({"model":"a","effort":"high"})");
  Json records = hosted_agent_config_options(project_id, std::nullopt);
  EXPECT_EQ(records[0]["currentValue"], "a");
  EXPECT_EQ(records[1]["currentValue"], "high");
  // The compact text is unchanged. A save would have written it indented, so this shows that
  // reading the options does not rewrite the file.
  EXPECT_EQ(read_file(choice_file), R"({"model":"a","effort":"high"})");

  // An unreadable file counts as no choice, so the list's default "b" is current, and with no
  // efforts there is only one record.
  write_file(choice_file, "not json");
  records = hosted_agent_config_options(project_id, std::nullopt);
  EXPECT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["currentValue"], "b");
  EXPECT_EQ(records[0]["options"].dump(), kModelOptions);
}

TEST_F(HostedModels, AListWithoutModelsOffersItsOneModel) {
  // The price version is a number on purpose: the options do not need it, but the settings accept
  // only a text.
  cloud.set_models(Json::parse(R"({"enabled":true,"model":"m","name":"M","priceVersion":3})"));
  EXPECT_EQ(hosted_agent_config_options(project_id, std::nullopt).dump(),
            R"([{"id":"model","category":"model","type":"select","name":"Model",)"
            R"("currentValue":"m","options":[{"value":"m","name":"M"}]}])");
  // The options answer although the settings cannot.
  EXPECT_EQ(error_of([&] { hosted_agent_settings(project_id); }), "模型计价版本无效");
}

TEST_F(HostedModels, RecordsWithMissingMembersGiveNullOptions) {
  // Without a saved model the record lacking an id would be the choice (null equals null).
  write_file(choice_file, R"({"model":"a"})");
  // The first record lacks a name and the second is not even an object; both still appear as
  // options, with null for what is missing. The effort 2 is passed on as a number, as both value
  // and name.
  cloud.set_models(Json::parse(R"({"enabled":true,"models":[{"id":"a",
      "reasoning":{"supportedEfforts":["low",2],"defaultEffort":"low"}},"odd"]})"));
  EXPECT_EQ(hosted_agent_config_options(project_id, std::nullopt).dump(),
            R"([{"id":"model","category":"model","type":"select","name":"Model",)"
            R"("currentValue":"a","options":[{"value":"a","name":null},)"
            R"({"value":null,"name":null}]},{"id":"effort","category":"thought_level",)"
            R"("type":"select","name":"Reasoning","currentValue":"low","options":)"
            R"([{"value":"low","name":"low"},{"value":2,"name":2}]}])");
}

TEST_F(HostedModels, ErrorsOfTheProjectAndTheCloudPassThrough) {
  // The cloud still answers properly at this point, so the message can only come from the project
  // id.
  EXPECT_EQ(error_of([] { hosted_agent_config_options("not-a-project", std::nullopt); }),
            "无效的项目或任务 ID");
  cloud.script("/api/agent/models", {500, R"({"code":1,"message":"模型列表暂不可用"})"});
  EXPECT_EQ(error_of([&] { change("model", "a"); }), "模型列表暂不可用");
  EXPECT_EQ(error_of([&] { hosted_agent_settings(std::nullopt); }), "模型列表暂不可用");
  // The change to "a" would be valid, but without a list it cannot be checked, so nothing is
  // saved.
  EXPECT_FALSE(std::filesystem::exists(choice_file));
}

TEST_F(HostedModels, SettingsCarryTheModelEffortAndTariff) {
  struct Case {
    const char* name;
    std::optional<std::string> project;
    // Without a value the case runs with no choice file at all.
    std::optional<std::string> choice_file_text;
    std::string expected;
  };
  // The tariff is present in each result, while "reasoning" appears only when the model has an
  // effort. The last case differs from the options call: an invalid project id is no error here
  // but gives the defaults, as do a malformed choice and one that is not an object.
  const Case cases[] = {
      {"no project", std::nullopt, std::nullopt, R"(b {"vantory_price_version":"p1"})"},
      {"no choice", project_id, std::nullopt, R"(b {"vantory_price_version":"p1"})"},
      {"unsupported effort", project_id, R"({"model":"a","effort":"medium"})",
       R"(a {"vantory_price_version":"p1","reasoning":{"effort":"low"}})"},
      {"supported effort", project_id, R"({"model":"a","effort":"high"})",
       R"(a {"vantory_price_version":"p1","reasoning":{"effort":"high"}})"},
      {"malformed choice", project_id, "[", R"(b {"vantory_price_version":"p1"})"},
      {"choice not an object", project_id, R"(["a"])", R"(b {"vantory_price_version":"p1"})"},
      {"not a project id", "../elsewhere", std::nullopt, R"(b {"vantory_price_version":"p1"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps a case from inheriting the choice of the one before. Removing a file that does not
    // exist is no error.
    std::filesystem::remove(choice_file);
    if (c.choice_file_text)
      write_file(choice_file, *c.choice_file_text);
    HostedAgentSettings settings =
        c.project ? hosted_agent_settings(*c.project) : hosted_agent_settings(std::nullopt);
    EXPECT_EQ(settings.model + " " + settings.params.dump(), c.expected);
  }
}

TEST_F(HostedModels, ListModelsAnswersTheDefaultModelOnlyWhileEnabled) {
  struct Case {
    const char* list;
    const char* expected;
  };
  // Only the boolean true counts as enabled, not 1 or "true". The model is passed on unchecked, so
  // a missing one becomes null and an object stays an object; a list that is not an object gives
  // no models.
  const Case cases[] = {
      {R"({"enabled":true,"model":"m1"})", R"(["m1"])"},
      {R"({"enabled":true})", "[null]"},
      {R"({"enabled":true,"model":{"id":"x"}})", R"([{"id":"x"}])"},
      {R"({"enabled":false,"model":"m1"})", "[]"},
      {R"({"enabled":1,"model":"m1"})", "[]"},
      {R"({"enabled":"true","model":"m1"})", "[]"},
      {R"([1])", "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    cloud.set_models(Json::parse(c.list));
    EXPECT_EQ(list_models_operation(Json::object()).dump(), c.expected);
  }
}

TEST_F(HostedModels, TheListIsFetchedAfreshAndAnsweredAsReceived) {
  EXPECT_EQ(cloud_agent_models_operation(Json::object()).dump(), kList.dump());
  // The list changes between the two calls, so a cached answer would show up as the old one. A
  // disabled list and an unknown member come back untouched.
  cloud.set_models(Json::parse(R"({"enabled":false,"extra":[1]})"));
  EXPECT_EQ(cloud_agent_models_operation(Json::object()).dump(),
            R"({"enabled":false,"extra":[1]})");
  std::vector<testing::CloudCall> calls = cloud.calls_to("/api/agent/models");
  // One request for each operation; the fixture's own setup fetches nothing.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].body, "{}");
  // The list is requested without an authorization value.
  EXPECT_EQ(calls[0].authorization, "");
}

} // namespace
} // namespace vantory
