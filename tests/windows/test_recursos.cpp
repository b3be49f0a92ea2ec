// The resources app/Instalador.rc puts into the program, read back the way Windows finds them:
// the manifest that asks for elevation, common controls 6 and DPI awareness, and the icon.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "Caminho.h"

namespace {

// The program's resources, compiled from app/Instalador.rc as the real build compiles them,
// in an executable of their own beside this one, loaded as data.
class Recursos : public testing::Test {
 protected:
  void SetUp() override {
    const auto caminho = plataforma::PastaExecutavel() / "recursos_instalador.exe";
    FModulo = LoadLibraryExW(caminho.c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(FModulo, nullptr) << plataforma::TextoCaminho(caminho) << ": " << GetLastError();
  }
  void TearDown() override {
    if (FModulo) FreeLibrary(FModulo);
  }
  std::string Dados(const wchar_t* nome, const wchar_t* tipo) const {
    const HRSRC r = FindResourceW(FModulo, nome, tipo);
    if (!r) return {};
    const HGLOBAL carregado = LoadResource(FModulo, r);
    const auto* bytes = static_cast<const char*>(LockResource(carregado));
    return bytes ? std::string(bytes, SizeofResource(FModulo, r)) : std::string();
  }

  HMODULE FModulo = nullptr;
};

TEST_F(Recursos, ManifestoPedeAdministradorControlesComunsEDpi) {
  // The loader reads the manifest of identifier 1 when it starts the program.
  const std::string manifesto = Dados(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_FALSE(manifesto.empty());
  for (
      const char* trecho :
      {R"(<requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>)",
       R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
       R"(<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">True</dpiAware>)"}) {
    EXPECT_NE(manifesto.find(trecho), std::string::npos) << trecho;
  }
}

#pragma pack(push, 2)
struct EntradaGrupo {
  BYTE largura, altura, cores, reservado;
  WORD planos, bits;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

std::uint32_t BigEndian(const std::string& dados, std::size_t posicao) {
  std::uint32_t valor = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    valor = valor << 8 | static_cast<unsigned char>(dados[posicao + i]);
  }
  return valor;
}

TEST_F(Recursos, IconeDe100Por100) {
  const std::string grupo = Dados(L"MAINICON", MAKEINTRESOURCEW(14));
  ASSERT_GE(grupo.size(), 6u);
  WORD quantos = 0;
  std::memcpy(&quantos, grupo.data() + 4, 2);
  ASSERT_EQ(grupo.size(), 6 + quantos * sizeof(EntradaGrupo));
  bool achado = false;
  for (WORD i = 0; i < quantos; ++i) {
    EntradaGrupo e{};
    std::memcpy(&e, grupo.data() + 6 + i * sizeof e, sizeof e);
    if (e.largura != 100 || e.altura != 100) continue;
    achado = true;
    // The image itself, a PNG here, says the same size.
    const std::string imagem = Dados(MAKEINTRESOURCEW(e.id), MAKEINTRESOURCEW(3));
    ASSERT_EQ(imagem.size(), e.bytes);
    ASSERT_EQ(imagem.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(BigEndian(imagem, 16), 100u);
    EXPECT_EQ(BigEndian(imagem, 20), 100u);
    EXPECT_EQ(e.bits, 32);
  }
  EXPECT_TRUE(achado);
  // Windows picks the same image for a 100-pixel icon.
  EXPECT_NE(LookupIconIdFromDirectoryEx(reinterpret_cast<PBYTE>(const_cast<char*>(grupo.data())),
                                        TRUE, 100, 100, 0),
            0);
}

}  // namespace
