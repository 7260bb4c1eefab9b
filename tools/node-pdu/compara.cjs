// Compares the agent's PDU decoder (through the pdu_dump tool) with node-pdu, an independent
// decoder, over PDU files (one hex PDU a line) and over PDUs node-pdu's encoder generates.
// Sender, time stamp and text are compared wherever node-pdu decodes the case; it does not know
// the national language shift tables, so messages that use them are left out of the text check.
// With --simulador, the messages the modem simulator's encoder prints (pdu_sim) are added, and
// the agent's text, joined for long ones, must also be the text the simulator encoded.
//
//   node compara.cjs [--simulador PDU_SIM] PDU_DUMP FILE_OR_FOLDER...
//
// Exit status 0 when nothing differs, 1 on a difference, 77 when node-pdu is not installed.
'use strict';

const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');

let pdu;
try {
    pdu = require(path.join(__dirname, 'node_modules', 'node-pdu'));
} catch (e) {
    console.log('node-pdu is not installed (tools/node-pdu/install.sh): skipped');
    process.exit(77);
}

const args = process.argv.slice(2);
let simulador = null;
if (args[0] === '--simulador') {
    simulador = args[1];
    args.splice(0, 2);
}
const [dump, ...inputs] = args;
if (!dump || inputs.length === 0) {
    console.error('usage: node compara.cjs [--simulador PDU_SIM] PDU_DUMP FILE_OR_FOLDER...');
    process.exit(2);
}

// --- the PDUs ------------------------------------------------------------------------------

const lista = [];
function add_file(f) {
    for (const l of fs.readFileSync(f, 'utf8').split('\n')) {
        const t = l.trim();
        if (/^[0-9A-Fa-f]+$/.test(t)) {
            lista.push({ hex: t, origem: path.basename(f) });
        }
    }
}
for (const input of inputs) {
    if (fs.statSync(input).isDirectory()) {
        for (const f of fs.readdirSync(input).sort()) {
            add_file(path.join(input, f));
        }
    } else {
        add_file(input);
    }
}

// Deterministic texts: plain GSM, extension characters, accents (UCS2), emoji (surrogate pairs),
// blank lines and spaces, long enough to be cut in parts.
let semente = 20240501;
function aleatorio(n) {
    semente = (semente * 1103515245 + 12345) % 2147483648;
    return semente % n;
}
const pedacos = [
    'Seu código é ', '4821', ' ', '\n', '\n\n', '  ', 'R$ 123456 ', 'OK', 'ERROR', '[x]', '{y}',
    '€', '~', '^', '|', '\\', 'é', 'ação', 'Ç', 'ñ', 'Ä', '@', '$', '_', '😀', '👍🏽', 'Привет',
    '日本', 'Telegram code: 51234', 'https://x.example/a?b=1', 'A', 'z', '0', '!', '#', '%',
];
const geradas = [];
const longas = []; // { partes, texto } of the generated messages in several parts
const remetentes = ['+5511987654321', '5511987654321', '+447700900123', '29999'];
for (let i = 0; i < 160; i++) {
    let texto = '';
    const n = 1 + aleatorio(i % 10 === 0 ? 120 : 20);
    for (let k = 0; k < n; k++) {
        texto += pedacos[aleatorio(pedacos.length)];
    }
    const de = remetentes[i % remetentes.length];
    try {
        const d = new pdu.Deliver(de, texto);
        const partes = d.getPartStrings();
        for (const hex of partes) {
            geradas.push({ hex, origem: `gerada ${i}` });
        }
        if (partes.length > 1) {
            // read back out of order, one part twice
            longas.push({ partes: [...partes.slice(1), partes[0], partes[1]], texto });
        }
    } catch (e) {
        // node-pdu refuses some of its own inputs; nothing to compare then
    }
}
lista.push(...geradas);

// The simulator's encodings: each message's text is known.
const diretas = []; // { indice in lista, texto } of single-PDU messages
let do_simulador = 0;
if (simulador !== null) {
    const sim = spawnSync(simulador, []);
    if (sim.status !== 0) {
        console.error(`pdu_sim failed: ${sim.stderr}`);
        process.exit(1);
    }
    sim.stdout.toString('utf8').split('\n').filter(Boolean).forEach((l, i) => {
        const m = JSON.parse(l);
        for (const hex of m.pdus) {
            lista.push({ hex, origem: `simulador ${i}` });
            do_simulador++;
        }
        if (m.texto === undefined) {
            return;
        }
        if (m.pdus.length === 1) {
            diretas.push({ indice: lista.length - 1, texto: m.texto });
        } else {
            longas.push({ partes: [...m.pdus].reverse(), texto: m.texto });
        }
    });
}

// --- both decoders -------------------------------------------------------------------------

const saida = spawnSync(dump, [], { input: lista.map((p) => p.hex).join('\n') + '\n' });
if (saida.status !== 0) {
    console.error(`pdu_dump failed: ${saida.stderr}`);
    process.exit(1);
}
const nossos = saida.stdout.toString('utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
if (nossos.length !== lista.length) {
    console.error(`pdu_dump answered ${nossos.length} lines for ${lista.length} PDUs`);
    process.exit(1);
}

// node-pdu's time stamp as the agent writes it: yy/MM/dd,hh:mm:ss and the zone in quarter hours.
function data_node(scts) {
    const m = /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)([+-])(\d\d):(\d\d)$/.exec(
        scts.getIsoString());
    if (!m) {
        return null;
    }
    const quartos = (Number(m[8]) * 60 + Number(m[9])) / 15;
    const sinal = quartos === 0 ? '+' : m[7];
    return `${m[1].slice(2)}/${m[2]}/${m[3]},${m[4]}:${m[5]}:${m[6]}${sinal}` +
        String(quartos).padStart(2, '0');
}
function data_nossa(d) {
    return d.replace(/-00$/, '+00');
}

function remetente_node(addr) {
    const phone = addr.phone;
    if (phone === null) {
        return null;
    }
    const tipo = parseInt(addr.type.toString(), 16);
    return ((tipo >> 4) & 7) === 1 ? '+' + phone : phone;
}

// Header elements of the PDU that node-pdu does not read: national language tables.
function usa_tabela_nacional(hex) {
    const b = Buffer.from(hex, 'hex');
    let p = 1 + b[0];
    const fo = b[p];
    if ((fo & 0x43) !== 0x40) {
        return false;
    }
    p += 1;
    p += 2 + Math.ceil(b[p] / 2); // originating address
    p += 2 + 7 + 1; // PID, DCS, time stamp, UDL
    const udhl = b[p];
    for (let i = p + 1; i < p + 1 + udhl && i + 1 < b.length; i += 2 + b[i + 1]) {
        if (b[i] === 0x24 || b[i] === 0x25) {
            return true;
        }
    }
    return false;
}

const contagem = { comparados: 0, remetente: 0, data: 0, texto: 0, relatorio: 0, envio: 0, sem_node: 0,
    so_node: 0, tabela_nacional: 0 };
const diferencas = [];
lista.forEach((entrada, i) => {
    const nosso = nossos[i];
    let deles;
    try {
        deles = pdu.parse(entrada.hex);
    } catch (e) {
        deles = null;
    }
    if (deles === null) {
        contagem.sem_node++;
        return;
    }
    const difere = (campo, a, b) => diferencas.push({ origem: entrada.origem, pdu: entrada.hex,
        campo, nosso: a, node: b });
    if (deles instanceof pdu.Deliver) {
        if (nosso.tipo !== 'deliver') {
            // node-pdu accepts what does not fit (a UDL past the end, for one)
            contagem.so_node++;
            return;
        }
        contagem.comparados++;
        const de = remetente_node(deles.address);
        if (de !== null) {
            contagem.remetente++;
            if (de !== nosso.de) {
                difere('de', nosso.de, de);
            }
        }
        const data = data_node(deles.serviceCenterTimeStamp);
        if (data !== null) {
            contagem.data++;
            if (data !== data_nossa(nosso.data)) {
                difere('data', nosso.data, data);
            }
        }
        if (usa_tabela_nacional(entrada.hex)) {
            contagem.tabela_nacional++;
            return;
        }
        contagem.texto++;
        // Lone surrogates become U+FFFD in the agent (JS strings keep them).
        const texto = deles.data.getText().toWellFormed();
        if (texto !== nosso.texto) {
            difere('texto', nosso.texto, texto);
        }
    } else if (deles instanceof pdu.Report) {
        if (nosso.tipo !== 'status') {
            contagem.so_node++;
            return;
        }
        contagem.relatorio++;
        if (deles.reference !== nosso.referencia || deles.status !== nosso.estado) {
            difere('relatório', [nosso.referencia, nosso.estado], [deles.reference, deles.status]);
        }
    } else if (deles instanceof pdu.Submit) {
        if (nosso.tipo !== 'submit') {
            contagem.so_node++;
            return;
        }
        contagem.envio++;
    }
});

// Long messages: the agent's joined text is the text node-pdu encoded, even where node-pdu cut
// a surrogate pair between two parts.
const juntadas = spawnSync(dump, ['--juntar'], {
    input: longas.map((l) => l.partes.join(' ')).join('\n') + '\n' });
const textos = juntadas.stdout.toString('utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
if (juntadas.status !== 0 || textos.length !== longas.length) {
    console.error(`pdu_dump --juntar failed: ${juntadas.stderr}`);
    process.exit(1);
}
diretas.forEach((d) => {
    if (nossos[d.indice].texto !== d.texto) {
        diferencas.push({ origem: lista[d.indice].origem, pdu: lista[d.indice].hex,
            campo: 'texto do simulador', nosso: nossos[d.indice], node: d.texto });
    }
});
longas.forEach((l, i) => {
    if (textos[i].erro !== undefined || textos[i].texto !== l.texto) {
        diferencas.push({ origem: `longa ${i}`, pdu: l.partes.join(' '), campo: 'texto juntado',
            nosso: textos[i], node: l.texto });
    }
});

console.log(`${longas.length} long messages joined; ${diretas.length} simulator texts checked; ` +
    `${lista.length} PDUs (${geradas.length} generated by node-pdu, ${do_simulador} by the ` +
    `simulator): ` +
    `${contagem.comparados} SMS-DELIVER compared (sender ${contagem.remetente}, ` +
    `time stamp ${contagem.data}, text ${contagem.texto}; ${contagem.tabela_nacional} use ` +
    `national tables), ${contagem.relatorio} status reports, ${contagem.envio} submits; ` +
    `${contagem.sem_node} refused by node-pdu, ${contagem.so_node} decoded by node-pdu only`);
for (const d of diferencas) {
    console.log(`DIFFERENT ${d.campo} [${d.origem}] ${d.pdu}\n  ours: ${JSON.stringify(d.nosso)}\n  node-pdu: ${JSON.stringify(d.node)}`);
}
if (diferencas.length > 0) {
    console.log(`${diferencas.length} differences`);
    process.exit(1);
}
if (contagem.texto < 100) {
    console.log('too few messages compared');
    process.exit(1);
}
console.log('no difference');
