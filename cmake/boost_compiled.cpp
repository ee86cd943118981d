// Boost.URL's compiled part for the Windows build, which has no Boost libraries
// to link. (Boost.Process v2's src.hpp in 1.81 asks for <Windows.h>, which
// mingw-w64 spells in lower case; the Windows layer starts processes itself.)
#include <boost/url/src.hpp>
