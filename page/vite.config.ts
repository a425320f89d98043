/// <reference types="vitest/config" />
import { defineConfig } from "vite";

export default defineConfig({
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The window serves only the three built files, so nothing may be split off or inlined.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    // The window looks its files up by these exact names.
    rolldownOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash:8].js",
        assetFileNames: "assets/[name]-[hash:8][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts"],
  },
});
