// MFC's dialog header: the dialog classes live in afxwin.h in this subset.
#pragma once

#include <afxwin.h>
