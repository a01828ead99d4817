// A long tool call through the official MCP library against the real executable in its "mcp"
// role: a video is imported and its preview made with a request time-out far shorter than the
// encode, reset by every progress notification ("resetTimeoutOnProgress"), as clients that wait on
// progress do. Prints one JSON object: the progress values seen, in order, and the call's outcome.
//
// Environment: MCP_CLIENT_EXECUTABLE (the program), VANTORY_HOME (its data folder),
// PREVIEW_SOURCE (the video), PREVIEW_TIMEOUT_MS (the request time-out).
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const report = { errors: [], progress: [] };
const client = new Client({ name: "vantory-preview-client", version: "1.0.0" });
client.onerror = (error) => report.errors.push(String(error?.message ?? error));
const transport = new StdioClientTransport({
  command: process.env.MCP_CLIENT_EXECUTABLE,
  args: ["mcp"],
  env: { ...process.env },
  stderr: "inherit",
});
await client.connect(transport);

const imported = await client.callTool({
  name: "import_video",
  arguments: { path: process.env.PREVIEW_SOURCE },
});
const project = JSON.parse(imported.content[0].text);
try {
  const result = await client.callTool(
    { name: "prepare_preview", arguments: { projectId: project.id, assetId: project.assets[0].id } },
    undefined,
    {
      timeout: Number(process.env.PREVIEW_TIMEOUT_MS),
      resetTimeoutOnProgress: true,
      onprogress: ({ progress, total }) => report.progress.push({ progress, total }),
    },
  );
  report.result = { isError: result.isError === true, text: result.content?.[0]?.text };
} catch (error) {
  report.result = { thrown: { code: error?.code, message: String(error?.message ?? error) } };
}
await client.close();
process.stdout.write(JSON.stringify(report) + "\n");
