/*
 * Builds a complete GdtPdfSettings from preview settings, filling fixed fallbacks in for absent
 * optional values and turning the paper size text into the enum, without ever reporting an error
 * to the caller.
 */
#include "base/log.h"
#include "plugins/integrations/gdt/models/config/gdt_config.h"

namespace tavio::gdt {

GdtPdfSettings into_pdf_settings(const PreviewPdfSettings& preview) {
  GdtPdfSettings out;
  out.enabled = preview.enabled;
  out.exportFolder = preview.export_folder.value_or("");
  out.headerEnabled = preview.header_enabled;
  out.headerHtml = preview.header_html.value_or("");
  out.headerLogoPath = preview.header_logo_path;
  out.headerLogoMaxHeightMm = preview.header_logo_max_height_mm.value_or(20.0F);
  out.headerLogoPaddingMm = preview.header_logo_padding_mm.value_or(5.0F);
  out.footerEnabled = preview.footer_enabled;
  out.footerHtml = preview.footer_html.value_or("");
  // The match is exact: "Letter" selects letter, while "letter" is logged as unknown and becomes
  // A4. "A4" takes the same branch without the warning.
  if (preview.paper_size == "Letter") {
    out.paperSize = PaperSize::letter;
  } else {
    if (preview.paper_size != "A4") {
      TAVIO_WARN("gdt::ipc", "Unknown paper size '{}', falling back to A4", preview.paper_size);
    }
    out.paperSize = PaperSize::a4;
  }
  out.margins = PageMargins{preview.margins.top, preview.margins.right, preview.margins.bottom,
                            preview.margins.left};
  return out;
}

}  // namespace tavio::gdt
