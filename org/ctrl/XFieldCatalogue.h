#pragma once
// The catalogue of the card's extension fields that the windows show: display name,
// editability and order of the operator phone numbers and the English name. Fixed
// for the life of the program; any thread may read it.

#include <map>

#include "org/ctrl/ICtrl_Org.h"

// Key ("vCARD.X-WY." + field) -> ("displayName", "isEditable", "index") pairs.
const std::map<CString, XFieldAttributes>& XFieldCatalogue();
