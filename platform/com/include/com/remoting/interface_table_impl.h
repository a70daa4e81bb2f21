// The templates that turn interface descriptions into proxy vtables and stub invokers.
#pragma once
