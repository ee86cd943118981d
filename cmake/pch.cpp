// The unit the precompiled header of pch.hpp is built with.
