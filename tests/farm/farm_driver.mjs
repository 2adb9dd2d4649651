// Drives the FDM Monster farm manager against an OctoPrint-compatible print host, the way a farm owner
// would through its REST API: first-run set-up and login, add the host as an OctoPrint printer, see it
// operational with a temperature, upload and start a print, pause, resume, cancel, print a second file to
// the end, and read FDM Monster's record of both jobs. Exits 0 when every step held, 1 otherwise.
//
// Only Node's built-ins are used. Run it inside a loopback-only network namespace (run-farm-test.sh does):
// FDM Monster tries outbound calls at start, and the host under test must share the namespace.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

const usage = `usage: farm_driver.mjs --fdm-dir DIR (--base-url URL | --host-cmd CMD --base-url-from-host)
       (--api-key KEY | --api-key-file FILE | --host-key-pattern REGEX) [--host-cmd CMD] [--work-dir DIR] [--long-gcode FILE] [--short-gcode FILE] [--timeout SECONDS]
       [--allow-network]
  --fdm-dir        the folder install-fdm-monster.sh filled
  --base-url       the printer's base address on the host, e.g. http://127.0.0.1:5000
  --base-url-from-host  take the first http:// address the host prints (a host that lists its printers)
  --host-url-pattern    with --base-url-from-host: the address is the first match's group 1 in the host's output
  --host-key-pattern    the key is the first match's group 1 in the host's output, e.g. 'API key: (\\S+)'
  --api-key-file   read the key from the file's first line, once the host is up (the host may write it)
  --host-cmd       a shell command that starts the host; run here, in this namespace, and ended at the end
  --long-gcode     a file that prints long enough to pause, resume and cancel it (default: generated)
  --short-gcode    a file that prints to the end quickly (default: generated)
  --timeout        seconds any one step may take (default 120)`;

let options;
try {
    options = parseArgs({
        options: {
            'fdm-dir': { type: 'string' },
            'base-url': { type: 'string' },
            'base-url-from-host': { type: 'boolean', default: false },
            'host-url-pattern': { type: 'string', default: '(https?://[^\\s"\'<>]+)' },
            'host-key-pattern': { type: 'string' },
            'api-key': { type: 'string' },
            'api-key-file': { type: 'string' },
            'host-cmd': { type: 'string' },
            'work-dir': { type: 'string' },
            'long-gcode': { type: 'string' },
            'short-gcode': { type: 'string' },
            'timeout': { type: 'string', default: '120' },
            'allow-network': { type: 'boolean', default: false },
            'help': { type: 'boolean', default: false },
        },
    }).values;
} catch (e) {
    console.error(`${e.message}\n${usage}`);
    process.exit(2);
}
if (options.help) {
    console.log(usage);
    process.exit(0);
}
const hostGivesUrl = options['base-url-from-host'] && options['host-cmd'];
const hostGivesKey = options['host-key-pattern'] && options['host-cmd'];
if (!options['fdm-dir'] || !(options['base-url'] || hostGivesUrl)
    || !(options['api-key'] || options['api-key-file'] || hostGivesKey)) {
    console.error(usage);
    process.exit(2);
}

const stepTimeoutMs = Number(options.timeout) * 1000;
let baseUrl = options['base-url']?.replace(/\/+$/, '');
const serverDir = path.resolve(options['fdm-dir'], 'fm/node_modules/@fdm-monster/server');
const workDir = options['work-dir'] ? path.resolve(options['work-dir'])
                                    : fs.mkdtempSync(path.join(os.tmpdir(), 'farm-'));
fs.mkdirSync(workDir, { recursive: true });

const children = [];
let failed = false;

function step(text) {
    console.log(`farm: ${text}`);
}

class StepError extends Error {}

function fail(text) {
    throw new StepError(text);
}

// Starts `argv` in its own process group with its output in `logName` under the work folder.
function startChild(name, argv, env) {
    const logPath = path.join(workDir, `${name}.log`);
    const log = fs.openSync(logPath, 'w');
    const child = spawn(argv[0], argv.slice(1), { cwd: workDir, env, stdio: ['ignore', log, log], detached: true });
    fs.closeSync(log);
    const entry = { name, child, logPath, exited: null };
    entry.exitPromise = new Promise((resolve) => child.on('exit', (code, signal) => {
        entry.exited = signal ? `signal ${signal}` : `code ${code}`;
        resolve();
    }));
    children.push(entry);
    return entry;
}

async function stopChildren() {
    for (const entry of children.reverse()) {
        if (entry.exited) continue;
        try { process.kill(-entry.child.pid, 'SIGTERM'); } catch { /* already gone */ }
        const timer = setTimeout(() => { try { process.kill(-entry.child.pid, 'SIGKILL'); } catch { } }, 5000);
        await entry.exitPromise;
        clearTimeout(timer);
    }
}

function tail(file, lines = 40) {
    try {
        return fs.readFileSync(file, 'utf8').split('\n').slice(-lines).join('\n');
    } catch {
        return '(no log)';
    }
}

// Calls `probe` until it returns something truthy; the farm manager and the host are separate processes
// that only answer questions, so asking again is the only way to see a change.
async function waitFor(what, probe) {
    const deadline = Date.now() + stepTimeoutMs;
    let last;
    for (;;) {
        for (const entry of children) {
            if (entry.exited) fail(`${entry.name} ended (${entry.exited}) while waiting for ${what}`);
        }
        try {
            const result = await probe();
            if (result) return result;
            last = 'not yet';
        } catch (e) {
            if (e instanceof StepError) throw e;
            last = e.message;
        }
        if (Date.now() > deadline) fail(`timed out waiting for ${what} (last: ${last})`);
        await new Promise((resolve) => setTimeout(resolve, 250));
    }
}

async function freePort() {
    return new Promise((resolve, reject) => {
        const server = net.createServer();
        server.on('error', reject);
        server.listen(0, '127.0.0.1', () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
    });
}

function onlyLoopback() {
    return Object.entries(os.networkInterfaces())
        .every(([, addresses]) => addresses.every((a) => a.internal));
}

function makeGcode(file, moves) {
    const lines = ['; made by the farm test', 'G21', 'G90', 'M82', 'G28', 'G1 Z0.3 F600'];
    for (let i = 0; i < moves; ++i) {
        const x = 20 + (i % 100);
        const y = 20 + Math.floor(i / 100) % 100;
        lines.push(`G1 X${x} Y${y} E${(i * 0.05).toFixed(2)} F1200`);
    }
    lines.push('M104 S0', 'M140 S0', 'M84', '');
    fs.writeFileSync(file, lines.join('\n'));
    return file;
}

let farmUrl;
let token;

// One call to FDM Monster's own API; `expect` lists the statuses that count as success.
async function farm(method, route, { json, form, expect = [200] } = {}) {
    const headers = {};
    if (token) headers.authorization = `Bearer ${token}`;
    let body;
    if (json !== undefined) {
        headers['content-type'] = 'application/json';
        body = JSON.stringify(json);
    } else if (form) {
        body = form;
    }
    const response = await fetch(`${farmUrl}${route}`, { method, headers, body });
    const text = await response.text();
    if (!expect.includes(response.status)) {
        fail(`${method} ${route} answered ${response.status}: ${text.slice(0, 500)}`);
    }
    if (!text.length) return null;
    try {
        return JSON.parse(text);
    } catch {
        return text;
    }
}

// What FDM Monster last learnt about the printer, from its polls and its websocket to the host.
async function printerState(printerId) {
    return (await farm('GET', `/api/printer/${printerId}/socket`)) ?? {};
}

function flagsOf(state) {
    return state.current?.payload?.state?.flags ?? {};
}

function toolTemperature(current) {
    const rest = current?.temperature?.tool0?.actual;
    if (typeof rest === 'number') return rest;
    const pushed = current?.temps?.at?.(-1)?.tool0?.actual;
    return typeof pushed === 'number' ? pushed : undefined;
}

async function uploadFile(printerId, file, startPrint) {
    const form = new FormData();
    form.append('startPrint', startPrint ? 'true' : 'false');
    form.append('file', await fs.openAsBlob(file), path.basename(file));
    await farm('POST', `/api/printer-files/${printerId}/upload`, { form });
}

// FDM Monster's record of the print of `fileName`: the job whose events start with PrintStarted for it.
async function recordedJob(printerId, fileName) {
    const completions = await farm('GET', '/api/print-completion');
    const ours = (completions ?? []).find((c) => String(c.printerId) === String(printerId));
    return ours?.printJobs?.find((job) => job.events.some((e) => e.status === 'PrintStarted' && e.fileName === fileName));
}

async function waitForFlags(printerId, what, wanted) {
    return waitFor(what, async () => {
        const flags = flagsOf(await printerState(printerId));
        if (Object.entries(wanted).every(([flag, value]) => Boolean(flags[flag]) === value)) return true;
        throw new Error(`flags ${JSON.stringify(flags)}`);
    });
}

async function main() {
    if (!onlyLoopback() && !options['allow-network']) {
        fail('this process sees network interfaces other than loopback; run it through run-farm-test.sh '
             + '(a loopback-only namespace) or pass --allow-network');
    }
    if (!fs.existsSync(path.join(serverDir, 'dist/index.js'))) {
        fail(`no FDM Monster in ${serverDir}; run install-fdm-monster.sh first`);
    }
    const longGcode = options['long-gcode'] ?? makeGcode(path.join(workDir, 'farm-long.gcode'), 40000);
    const shortGcode = options['short-gcode'] ?? makeGcode(path.join(workDir, 'farm-short.gcode'), 20);

    let host;
    const fromHostOutput = (pattern) => new RegExp(pattern).exec(fs.readFileSync(host.logPath, 'utf8'))?.[1];
    if (options['host-cmd']) {
        step(`starting the host: ${options['host-cmd']}`);
        host = startChild('host', ['/bin/sh', '-c', options['host-cmd']], process.env);
    }
    let apiKey = options['api-key'];
    await waitFor(`the host to answer${baseUrl ? ` at ${baseUrl}` : ' at an address it prints'}`, async () => {
        if (!baseUrl) {
            baseUrl = fromHostOutput(options['host-url-pattern'])?.replace(/\/+$/, '');
            if (!baseUrl) return false;
        }
        if (!apiKey && hostGivesKey) {
            apiKey = fromHostOutput(options['host-key-pattern']);
            if (!apiKey) return false;
        }
        if (!apiKey) {
            const text = fs.existsSync(options['api-key-file']) ? fs.readFileSync(options['api-key-file'], 'utf8') : '';
            apiKey = text.split('\n')[0].trim() || undefined;
            if (!apiKey) return false;
        }
        const response = await fetch(`${baseUrl}/api/version`, { headers: { 'x-api-key': apiKey } });
        if (response.status !== 200) return false;
        const version = await response.json();
        if (!String(version.text ?? '').startsWith('OctoPrint')) fail(`the host's version answer is not OctoPrint's: ${JSON.stringify(version)}`);
        return true;
    });
    step(`the host answers at ${baseUrl}`);

    const port = await freePort();
    farmUrl = `http://127.0.0.1:${port}`;
    const dbDir = path.join(workDir, 'fdm-database');
    fs.mkdirSync(dbDir, { recursive: true });
    startChild('fdm-monster', [process.execPath, path.join(serverDir, 'dist/index.js')], {
        ...process.env,
        NODE_ENV: 'development',
        SERVER_PORT: String(port),
        // SQLite instead of MongoDB; its folder is taken relative to the package, hence the relative path.
        ENABLE_EXPERIMENTAL_TYPEORM: 'true',
        DATABASE_PATH: path.relative(serverDir, dbDir),
        DATABASE_FILE: 'fdm-monster.sqlite',
        ENABLE_CLIENT_DIST_AUTO_UPDATE: 'false',
        DEBUG_SOCKET_STATES: 'true',
    });
    const loginState = await waitFor('FDM Monster to start', async () => farm('GET', '/api/auth/login-required'));
    if (loginState.wizardState?.wizardCompleted) fail('FDM Monster did not start with a fresh database');
    step(`FDM Monster runs at ${farmUrl} with a fresh database`);

    const user = { username: 'farmowner', password: 'farm-owner-pass' };
    await farm('POST', '/api/first-time-setup/complete',
               { json: { loginRequired: true, registration: false, rootUsername: user.username, rootPassword: user.password } });
    const after = await farm('GET', '/api/auth/login-required');
    if (!after.wizardState?.wizardCompleted || !after.loginRequired) fail(`set-up did not complete: ${JSON.stringify(after)}`);
    await farm('GET', '/api/printer', { expect: [401] });
    token = (await farm('POST', '/api/auth/login', { json: user })).token;
    if (!token) fail('login gave no token');
    // FDM Monster 1.9.4 makes its job recorder on first use of the job-history API, as its web page does
    // when opened; before that, print events from printers are not recorded.
    await farm('GET', '/api/print-completion');
    step('first-run set-up done and logged in');

    const printer = await farm('POST', '/api/printer',
                               { json: { name: 'Vantix on the host', printerURL: baseUrl, apiKey, printerType: 0, enabled: true } });
    const printerId = printer.id;
    step(`added the host as OctoPrint printer ${printerId}`);

    const seen = await waitFor('FDM Monster to see the printer operational with a temperature over its websocket', async () => {
        const state = await printerState(printerId);
        const temperature = toolTemperature(state.current?.payload);
        const socket = state.WS_STATE_UPDATED?.payload;
        if (socket !== 'authenticated' || !flagsOf(state).operational || temperature === undefined) {
            throw new Error(`websocket ${socket ?? 'not tried'}, host API ${state.API_STATE_UPDATED?.payload ?? 'not tried'}, `
                            + `operational ${Boolean(flagsOf(state).operational)}, nozzle ${temperature ?? 'unknown'}`);
        }
        return { text: state.current.payload.state?.text, temperature };
    });
    step(`FDM Monster sees the printer "${seen.text}" with the nozzle at ${seen.temperature} °C`);

    const longName = path.basename(longGcode);
    await uploadFile(printerId, longGcode, false);
    const files = await farm('GET', `/api/printer-files/${printerId}`);
    if (!files.some((f) => f.path === longName)) fail(`uploaded ${longName} is not in the printer's files: ${JSON.stringify(files)}`);
    step(`uploaded ${longName}; the host lists it`);

    await farm('POST', `/api/printer-files/${printerId}/print`, { json: { filePath: longName } });
    await waitForFlags(printerId, 'the print to start', { printing: true, paused: false });
    step('the print started');

    await farm('POST', `/api/printer/${printerId}/job/pause`);
    await waitForFlags(printerId, 'the print to pause', { paused: true, printing: false });
    step('paused');

    await farm('POST', `/api/printer/${printerId}/job/resume`);
    await waitForFlags(printerId, 'the print to resume', { printing: true, paused: false });
    step('resumed');

    await farm('POST', `/api/printer/${printerId}/job/cancel`);
    const cancelled = await waitFor('FDM Monster to record the cancelled job', async () => {
        const job = await recordedJob(printerId, longName);
        return job && ['PrintFailed', 'PrintDone'].includes(job.lastEvent?.status) ? job : false;
    });
    if (cancelled.lastEvent.status !== 'PrintFailed') fail(`the cancelled job was recorded as ${cancelled.lastEvent.status}`);
    await waitForFlags(printerId, 'the printer to be ready again', { operational: true, printing: false, paused: false });
    step(`FDM Monster recorded ${longName} as cancelled (${cancelled.events.map((e) => e.status).join(', ')})`);

    const shortName = path.basename(shortGcode);
    await uploadFile(printerId, shortGcode, true);
    const completed = await waitFor('FDM Monster to record the second job as completed', async () => {
        const job = await recordedJob(printerId, shortName);
        return job && ['PrintFailed', 'PrintDone'].includes(job.lastEvent?.status) ? job : false;
    });
    if (completed.lastEvent.status !== 'PrintDone') fail(`the second job was recorded as ${completed.lastEvent.status}`);
    step(`uploaded and printed ${shortName}; FDM Monster recorded it as completed (${completed.events.map((e) => e.status).join(', ')})`);

    const summary = (await farm('GET', '/api/print-completion')).find((c) => String(c.printerId) === String(printerId));
    if (summary.printCount !== 2 || summary.successCount !== 1 || summary.failureCount !== 1) {
        fail(`FDM Monster's totals are off: ${summary.printCount} jobs, ${summary.successCount} done, ${summary.failureCount} failed`);
    }
    step('FDM Monster counts 2 jobs: 1 completed, 1 cancelled');
}

const onSignal = () => { failed = true; stopChildren().then(() => process.exit(1)); };
process.on('SIGTERM', onSignal);
process.on('SIGINT', onSignal);

try {
    await main();
    step(options['work-dir'] ? `passed (logs in ${workDir})` : 'passed');
} catch (e) {
    failed = true;
    console.error(`farm: FAILED: ${e instanceof StepError ? e.message : e.stack}`);
    for (const entry of children) {
        console.error(`---- last lines of ${entry.logPath}\n${tail(entry.logPath)}`);
    }
} finally {
    await stopChildren();
}
if (failed) {
    console.error(`farm: logs and FDM Monster's database are in ${workDir}`);
} else if (!options['work-dir']) {
    fs.rmSync(workDir, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
