// The dialog resources of vqlogin: templates 101 (Login), 102 (Connections),
// 103 (Define Connection), 104 (Connection Information), 123 (Tag Search)
// and 401 (Point Attributes), as data for the dialog layer.
#pragma once

#include "platform/dialog.h"

namespace vqlogin {

extern const vqplat::dialogspec logintemplate;
extern const vqplat::dialogspec connectionstemplate;
extern const vqplat::dialogspec defineconnectiontemplate;
extern const vqplat::dialogspec connectioninfotemplate;
extern const vqplat::dialogspec tagsearchtemplate;
extern const vqplat::dialogspec pointattributestemplate;

}  // namespace vqlogin
