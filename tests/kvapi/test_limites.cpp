// The archive that is unpacked after a download being the one received, whatever is put under
// its name meanwhile.
#include <filesystem>

#include "AmbienteAPI.h"

namespace {

namespace fs = std::filesystem;

class ArquivoRecebido : public AmbienteAPI {
 protected:
  void SetUp() override {
    AmbienteAPI::SetUp();
    fs::create_directories("publicado");
    fs::create_directories("conteudo/nosso");
    fs::create_directories("conteudo/alheio");
    Escrever("conteudo/nosso/leia.txt", "do servidor\n");
    // A large entry, so that its unpacking reports progress many times.
    std::string grande;
    for (int i = 0; grande.size() < (8u << 20); ++i) grande += std::to_string(i * 7919LL) + '\n';
    Escrever("conteudo/nosso/grande.txt", grande);
    Escrever("conteudo/alheio/leia.txt", "de outro usuario\n");
    ASSERT_EQ(std::system("cd conteudo/nosso && zip -q ../../publicado/Schemas.zip leia.txt "
                          "grande.txt && cd ../alheio && zip -q ../../alheio.zip leia.txt"),
              0);
    Servidor.Publicar("publicado");
    fs::create_directory("destino");
  }
};

// Another user puts another archive under the downloaded one's name before it is unpacked: the
// bytes received are what is unpacked, and the other archive is left where it was put.
TEST_F(ArquivoRecebido, TrocadoDepoisDoDownloadNaoEODescompactado) {
  const std::string alheio = Ler("alheio.zip");
  TKVAPI api = Cliente();
  int trocas = 0;
  api.AntesDeDescompactar = [&](const std::string& arquivoLocal) {
    EXPECT_EQ(arquivoLocal, ".\\destino\\Schemas.zip");
    fs::rename("alheio.zip", "destino/Schemas.zip");
    ++trocas;
  };
  EXPECT_TRUE(api.BaixarArquivo("arquivos/Schemas.zip", ".\\destino\\Schemas.zip", true));
  EXPECT_EQ(trocas, 1);
  EXPECT_EQ(Ler("destino/leia.txt"), "do servidor\n");
  EXPECT_EQ(Ler("destino/grande.txt"), Ler("conteudo/nosso/grande.txt"));
  EXPECT_EQ(Ler("destino/Schemas.zip"), alheio);
  for (const auto& e : fs::recursive_directory_iterator(".")) {
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  }
  EXPECT_TRUE(EntradasLog().empty());
}

}  // namespace
