// DefaultTemplates() of the programs: the default of the prefix they are
// installed into, and none for a program run from its build tree.
#include "default_templates.h"

namespace movrel {

std::string DefaultTemplates() {
    return InstalledDefaultTemplates();
}

}  // namespace movrel
