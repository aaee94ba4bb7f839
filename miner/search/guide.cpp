// The running thread's guide (see guide.h); none unless a search thread set one.
#include "search/guide.h"

ORX_TLS ORX_GUIDE* ORX_guide = nullptr;
