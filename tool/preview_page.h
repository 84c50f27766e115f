// The page of `dirblur preview`: tool/preview_page.html, served as it is.
#pragma once

namespace tool {
extern const char kPreviewPage[];
}
