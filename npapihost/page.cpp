/*
 * Plays the page's part towards an NPAPI plug-in: an EmbeddedObject creates one instance through
 * the library's function table and fetches its scriptable object, and Invoke calls that object by
 * method name. OpenPage chains loading, starting, creating and fetching, and stops at the first
 * step that fails. Teardown runs in reverse, instance before library, because destroying the
 * instance calls code inside the library.
 */
#include "npapihost/page.h"

namespace npapihost {

const char kQrbMimeType[] = "application/npTVAPIForQRBank";

NPError EmbeddedObject::New() {
    // newp takes a writable char pointer, so the constant is copied, terminating zero included.
    char mime[sizeof(kQrbMimeType)];
    memcpy(mime, kQrbMimeType, sizeof(kQrbMimeType));
    NPError err = m_library.Funcs().newp(mime, &m_npp, 1 /*NP_EMBED*/, 0, nullptr, nullptr,
                                         nullptr);
    m_created = err == NPERR_NO_ERROR;
    return err;
}

NPObject* EmbeddedObject::Object() {
    if (m_object) return m_object;
    NPObject* object = nullptr;
    if (m_library.Funcs().getvalue(&m_npp, NPPVpluginScriptableNPObject, &object) !=
        NPERR_NO_ERROR)
        return nullptr;
    m_object = object;
    return m_object;
}

NPError EmbeddedObject::Destroy() {
    NPError err = NPERR_NO_ERROR;
    if (m_created) {
        err = m_library.Funcs().destroy(&m_npp, nullptr);
        m_created = false;
    }
    // Released after destroy; clearing both members lets a second Destroy, such as the
    // destructor's, do nothing.
    if (m_object) {
        Browser::Get().ReleaseObject(m_object);
        m_object = nullptr;
    }
    return err;
}

CallResult Invoke(NPObject* object, const char* method, const std::vector<NPVariant>& args) {
    CallResult r;
    // A missing object or invoke leaves ok false, which Describe reports as a script error.
    if (!object || !object->_class || !object->_class->invoke) return r;
    NPIdentifier id = Browser::Get().Identifier(method);
    r.ok = object->_class->invoke(object, id, args.empty() ? nullptr : args.data(),
                                  static_cast<uint32_t>(args.size()), &r.value);
    return r;
}

bool OpenPage::Open(const std::wstring& path) {
    const std::wstring dll = path.empty() ? BesideExecutable(L"npTVAPIForQRBank.dll") : path;
    if (library.Load(dll, kQrbMimeType) != LoadError::None || library.Start() != NPERR_NO_ERROR)
        return false;
    embed.reset(new EmbeddedObject(library));
    if (embed->New() != NPERR_NO_ERROR) return false;
    object = embed->Object();
    return object != nullptr;
}

void OpenPage::Close() {
    embed.reset();
    library.Unload();
    object = nullptr;
}

std::string OpenPage::Call(const char* method, const std::vector<NPVariant>& args) {
    return npapihost::Call(object, method, args);
}

std::string Call(NPObject* object, const char* method, const std::vector<NPVariant>& args) {
    CallResult r = Invoke(object, method, args);
    // The text is built first, as Release gives up the value it is read from.
    std::string seen = r.Describe();
    if (r.ok) r.Release();
    return seen;
}

}  // namespace npapihost
