#include "plugins/integrations/genie/models/place_document.h"

#include <gtest/gtest.h>

namespace tavio::genie {
namespace {

TEST(PlaceDocumentEnvelopeTest, ElevenLinesWithEscapedValues) {
  auto envelope = place_document_envelope(
      {"http://ns/\"q\"", "front&desk", "p<w>&'\"", "", "<data><text>a &amp; b</text></data>"});
  EXPECT_EQ(envelope,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "            <soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
            "                <soap:Body>\n"
            "                    <WS_PR_PlaceDocument xmlns=\"http://ns/&quot;q&quot;\">\n"
            "                        <s44D_vT_Sender>front&amp;desk</s44D_vT_Sender>\n"
            "                        <s44D_vT_Password>p&lt;w&gt;&amp;'\"</s44D_vT_Password>\n"
            "                        <s44D_vConnectionID></s44D_vConnectionID>\n"
            "                        <s44D_vT_Output>&lt;data&gt;&lt;text&gt;a &amp;amp; "
            "b&lt;/text&gt;&lt;/data&gt;</s44D_vT_Output>\n"
            "                    </WS_PR_PlaceDocument>\n"
            "                </soap:Body>\n"
            "            </soap:Envelope>");
}

TEST(PlaceDocumentResponseTest, OnlyTheCodeIsRead) {
  auto ok = read_place_document_response(
      "<root><s44D_vT_Output>x</s44D_vT_Output><s44D_vL_Error> -15771 </s44D_vL_Error></root>");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->error, -15771);
  const char* bad[] = {
      "<root/>",
      "<root><s44D_vL_Error>0</s44D_vL_Error><s44D_vL_Error>0</s44D_vL_Error></root>",
      "<root><s44D_vL_Error>zero</s44D_vL_Error></root>",
      "<root><s44D_vL_Error>4294967296</s44D_vL_Error></root>",
  };
  for (const char* payload : bad) EXPECT_FALSE(read_place_document_response(payload)) << payload;
}

}  // namespace
}  // namespace tavio::genie
