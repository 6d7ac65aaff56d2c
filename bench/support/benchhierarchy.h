// Three item-key classes stacked below ZtDbItemKey, each with its own type identity, so that
// type tests can be measured one and three levels below the tested class.
#ifndef BENCHHIERARCHY_H
#define BENCHHIERARCHY_H

#include <ztdbitemkey_i.h>

#include <cstdint>

// A type test climbs this chain: each isA compares the asked pointer with its own class's identity
// and passes a miss to its direct base. A LevelThreeKey asked for LevelOneKey::type_id() misses
// twice and matches on the third comparison.
class LevelOneKey : public ZtDbItemKey {
public:
    const ZtString& class_name() const override;
    const ZtString* type() const override;
    bool isA(const ZtString* type) const override;
    const char* module_name() const override;

    ZtDbItemKey* clone() const override;
    bool same_key(const ZtDbItemKey* other) const override;
    std::uint64_t hash_value() const override;
    ZtString to_string() const override;

    // The address is the identity, not the text: two strings that read the same still stand for
    // different types.
    static const ZtString* type_id() noexcept { return &class_name_; }

private:
    static const ZtString class_name_;
};

// Inherits same_key, hash_value, to_string and module_name from LevelOneKey, but must override
// clone, or a copy would come back as a LevelOneKey.
class LevelTwoKey : public LevelOneKey {
public:
    const ZtString& class_name() const override;
    const ZtString* type() const override;
    bool isA(const ZtString* type) const override;
    ZtDbItemKey* clone() const override;

    static const ZtString* type_id() noexcept { return &class_name_; }

private:
    static const ZtString class_name_;
};

class LevelThreeKey : public LevelTwoKey {
public:
    const ZtString& class_name() const override;
    const ZtString* type() const override;
    bool isA(const ZtString* type) const override;
    ZtDbItemKey* clone() const override;

    static const ZtString* type_id() noexcept { return &class_name_; }

private:
    static const ZtString class_name_;
};

#endif
