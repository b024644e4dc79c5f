#pragma once

// The neural removal effects: thin bindings on BaseRNAProcessor that fix the
// display name, the identifier, the model file and whether the model's
// output is kept or removed. The dialogue extraction effect picks one of four
// model versions through its "ModelID" property.

#include "core/UUID.h"
#include "dsp/neural/removal/BaseRNAProcessor.h"

#include <string>

namespace velk::audio
{
// One binding: the model file is loaded by the constructor.
class NeuralRemovalEffect : public BaseRNAProcessor
{
public:
    NeuralRemovalEffect(std::string name, const UUID& identifier, const std::string& modelFileName,
                        bool maskComplement);
    ~NeuralRemovalEffect() override;

    std::string getName() const override { return m_name; }
    UUID getUniqueIdentifier() const override { return m_identifier; }

private:
    std::string m_name;
    UUID m_identifier;
};

class PettroProcessor : public NeuralRemovalEffect
{
public:
    static const UUID m_uuid;
    PettroProcessor();
};

class ZandorProcessor : public NeuralRemovalEffect
{
public:
    static const UUID m_uuid;
    ZandorProcessor();
};

class PlodraProcessor : public NeuralRemovalEffect
{
public:
    static const UUID m_uuid;
    PlodraProcessor();
};

class CaspelProcessor : public NeuralRemovalEffect
{
public:
    static const UUID m_uuid;
    CaspelProcessor();
};

class FendraProcessor : public NeuralRemovalEffect
{
public:
    static const UUID m_uuid;
    FendraProcessor();
};

// Dialogue extraction on the partner's models. Property 8192 ("ModelID")
// chooses the version; every store of an integer loads its file again. A
// value of another type is ignored and the model in use stays.
class ExtractProcessor : public BaseRNAProcessor
{
public:
    static const UUID m_uuid;
    static constexpr int modelIdProperty = 8192;
    static constexpr int expectedModelId = 1;

    ExtractProcessor();
    ~ExtractProcessor() override;

    // The file of a "ModelID" value: 1, 2 and 3 name older versions, any
    // other value the latest.
    static const char* modelFileOf(int modelId);

    std::string getName() const override { return "Parvex"; }
    UUID getUniqueIdentifier() const override { return m_uuid; }
    void onPropertyChanged(int id, const Variant& value) override;
    bool isQuavixCollaboration() const override { return true; }
    void getPreferencesProperties(std::vector<std::shared_ptr<BasePropertyRepresentation>>& list) override;
    void getPersistentProperties(std::vector<std::pair<int, std::string>>& list) override;
};
} // namespace velk::audio
