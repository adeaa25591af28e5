// The GDI+ classes over the flat API.
#pragma once
