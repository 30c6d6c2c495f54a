// Reading the id out of a message that is not a call: only what the text says for certain.

#include "shell/recovered_member.h"

#include <gtest/gtest.h>

namespace tavio::shell {
namespace {

using nlohmann::json;

TEST(RecoveredMember, TakesOnlyACompleteUnambiguousTopLevelScalar) {
  struct Case {
    std::string text;
    std::optional<json> id;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"cmd":"x","id":5,"cmd":"y"})", json(5)},
           {R"({"cmd":"x","id":5,"id":5})", json(5)},
           {R"({"id":"a","cmd":"x","cmd":"y"})", json("a")},
           {R"({"cmd":"x","id":7,"payload":{"a":1,"a":2}})", json(7)},
           // cut off after the id was read in full
           {R"({"id":12,"cmd":)", json(12)},
           {R"({"cmd":"x","id":3})"
            " trailing",
            json(3)},
           // two different ids: answering either could settle someone else's call
           {R"({"id":5,"id":6})", std::nullopt},
           {R"({"id":5,"id":{"n":5}})", std::nullopt},
           // a number cut short may be a prefix of the real id
           {R"({"cmd":"x","id":12)", std::nullopt},
           {R"({"cmd":"x","id":123abc})", std::nullopt},
           // an id that is not the message's own
           {R"({"cmd":"x","payload":{"id":9}})", std::nullopt},
           {R"([{"id":1}])", std::nullopt},
           {R"({"id":{"n":1}})", std::nullopt},
           {R"({"id":[1]})", std::nullopt},
           // a NUL ends nothing: what stands before it is not a whole message
           {std::string(R"({"cmd":"x","id":12)") + '\0' + "3}", std::nullopt},
           {std::string(R"({"id":4,"cmd":"x"})") + '\0' + R"({"id":5})", json(4)},
           {std::string(R"({"id":4)") + '\0', std::nullopt},
           {"not json", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(recover_top_level_member(c.text, "id"), c.id) << c.text;
  }
}

}  // namespace
}  // namespace tavio::shell
